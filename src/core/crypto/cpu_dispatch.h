#pragma once
// Internal: run-time choice between a portable function and a faster one that needs a processor
// feature.

#include <atomic>

namespace quindrell::crypto::detail {

// Auto picks the fast function when the processor allows it.
enum class DispatchChoice { Auto, Portable, Fast };

// Holds the function in use. Starts with the best one for this processor.
template <typename Fn>
class CpuDispatch {
public:
    constexpr CpuDispatch(Fn portable, Fn fast, bool (*fastAvailable)())
        : portable_(portable), fast_(fast), fastAvailable_(fastAvailable), current_(nullptr) {}

    Fn get() {
        Fn f = current_.load(std::memory_order_relaxed);
        if (f == nullptr) {
            f = best();
            current_.store(f, std::memory_order_relaxed);
        }
        return f;
    }
    // Returns false (and changes nothing) when Fast is asked for where it is not available.
    bool set(DispatchChoice choice) {
        switch (choice) {
            case DispatchChoice::Auto: current_.store(best()); return true;
            case DispatchChoice::Portable: current_.store(portable_); return true;
            case DispatchChoice::Fast:
                if (!fastAvailable_()) return false;
                current_.store(fast_);
                return true;
        }
        return false;
    }
    bool fastInUse() { return get() == fast_ && fast_ != portable_; }

private:
    Fn best() const { return fastAvailable_() ? fast_ : portable_; }

    Fn portable_;
    Fn fast_;
    bool (*fastAvailable_)();
    std::atomic<Fn> current_;
};

}  // namespace quindrell::crypto::detail
