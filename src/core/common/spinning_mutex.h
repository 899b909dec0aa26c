#pragma once
// A lock for short spells taken by many threads, and the condition to wait on it with.

#include <pthread.h>

#include <mutex>

namespace quindrell::common {

// A mutex whose waiters spin a little before they sleep. Meant for a lock that many threads take
// for a microsecond or so at a time: a thread that sleeps on it pays for its wake-up, which on a
// virtual machine costs tens of microseconds, many times the hold itself.
class SpinningMutex {
public:
    SpinningMutex() noexcept {
        pthread_mutexattr_t a;
        pthread_mutexattr_init(&a);
        pthread_mutexattr_settype(&a, PTHREAD_MUTEX_ADAPTIVE_NP);
        pthread_mutex_init(&m_, &a);
        pthread_mutexattr_destroy(&a);
    }
    ~SpinningMutex() { pthread_mutex_destroy(&m_); }
    SpinningMutex(const SpinningMutex&) = delete;
    SpinningMutex& operator=(const SpinningMutex&) = delete;

    void lock() noexcept { pthread_mutex_lock(&m_); }
    bool try_lock() noexcept { return pthread_mutex_trylock(&m_) == 0; }
    void unlock() noexcept { pthread_mutex_unlock(&m_); }
    pthread_mutex_t* native_handle() noexcept { return &m_; }

private:
    pthread_mutex_t m_;
};

// std::condition_variable for a SpinningMutex.
class SpinningCondition {
public:
    SpinningCondition() noexcept { pthread_cond_init(&c_, nullptr); }
    ~SpinningCondition() { pthread_cond_destroy(&c_); }
    SpinningCondition(const SpinningCondition&) = delete;
    SpinningCondition& operator=(const SpinningCondition&) = delete;

    void wait(std::unique_lock<SpinningMutex>& lock) noexcept { pthread_cond_wait(&c_, lock.mutex()->native_handle()); }
    template <class Predicate>
    void wait(std::unique_lock<SpinningMutex>& lock, Predicate done) {
        while (!done()) wait(lock);
    }
    void notify_one() noexcept { pthread_cond_signal(&c_); }
    void notify_all() noexcept { pthread_cond_broadcast(&c_); }

private:
    pthread_cond_t c_;
};

}  // namespace quindrell::common
