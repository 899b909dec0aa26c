#pragma once
// Internal: run-time choice between the portable and the SHA-extension compression functions.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "crypto/digests.h"

namespace quindrell::crypto::detail {

using Compress32Fn = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t n);

// Holds the compression function in use. Starts with the best one for this processor.
class ShaDispatch {
public:
    constexpr ShaDispatch(Compress32Fn portable, Compress32Fn shaNi)
        : portable_(portable), shaNi_(shaNi), current_(nullptr) {}

    Compress32Fn get() {
        Compress32Fn f = current_.load(std::memory_order_relaxed);
        if (f == nullptr) {
            f = shaNiAvailable() ? shaNi_ : portable_;
            current_.store(f, std::memory_order_relaxed);
        }
        return f;
    }
    bool set(ShaImpl impl) {
        switch (impl) {
            case ShaImpl::Auto: current_.store(shaNiAvailable() ? shaNi_ : portable_); return true;
            case ShaImpl::Portable: current_.store(portable_); return true;
            case ShaImpl::ShaNi:
                if (!shaNiAvailable()) return false;
                current_.store(shaNi_);
                return true;
        }
        return false;
    }
    ShaImpl which() { return get() == shaNi_ && shaNi_ != portable_ ? ShaImpl::ShaNi : ShaImpl::Portable; }

private:
    Compress32Fn portable_;
    Compress32Fn shaNi_;
    std::atomic<Compress32Fn> current_;
};

}  // namespace quindrell::crypto::detail
