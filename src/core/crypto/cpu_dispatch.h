#pragma once
// Internal: run-time choice among functions that do one thing, the faster ones needing a
// processor feature.

#include <array>
#include <atomic>
#include <cstddef>

namespace quindrell::crypto::detail {

// One function and whether this processor can run it (nothing: everywhere).
template <typename Fn>
struct CpuChoice {
    Fn fn;
    bool (*available)() = nullptr;
};

// Holds the function in use among N choices, best first, the last one running everywhere. Starts
// with the best one this processor can run.
template <typename Fn, std::size_t N>
class CpuDispatch {
public:
    constexpr explicit CpuDispatch(std::array<CpuChoice<Fn>, N> choices) : choices_(choices), current_(nullptr) {}

    Fn get() {
        Fn f = current_.load(std::memory_order_relaxed);
        if (f == nullptr) {
            f = choices_[best()].fn;
            current_.store(f, std::memory_order_relaxed);
        }
        return f;
    }
    void chooseBest() { current_.store(choices_[best()].fn); }
    // Returns false (and changes nothing) when choice `i` cannot run here.
    bool choose(std::size_t i) {
        if (i >= N || !usable(i)) return false;
        current_.store(choices_[i].fn);
        return true;
    }
    // The choice in use (the last when the one in use shares its function with it).
    std::size_t inUse() {
        const Fn f = get();
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (usable(i) && choices_[i].fn == f && f != choices_[N - 1].fn) return i;
        return N - 1;
    }

private:
    bool usable(std::size_t i) const { return choices_[i].available == nullptr || choices_[i].available(); }
    std::size_t best() const {
        for (std::size_t i = 0; i + 1 < N; ++i)
            if (usable(i)) return i;
        return N - 1;
    }

    std::array<CpuChoice<Fn>, N> choices_;
    std::atomic<Fn> current_;
};

}  // namespace quindrell::crypto::detail
