/*
 * Maps the ShaImpl setting to a slot in a table of two interchangeable compression functions, and
 * the slot in use back to a ShaImpl.
 */
#pragma once
// Internal: run-time choice between the portable and the SHA-extension compression functions.

#include <cstddef>
#include <cstdint>

#include "core/crypto/cpu_dispatch.h"
#include "core/crypto/digests.h"

namespace quindrell::crypto::detail {

using Compress32Fn = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t n);

class ShaDispatch : public CpuDispatch<Compress32Fn, 2> {
public:
    // The order matters: set() and which() take slot 0 as SHA-NI and slot 1 as portable.
    constexpr ShaDispatch(Compress32Fn portable, Compress32Fn shaNi)
        : CpuDispatch({{{shaNi, shaNiAvailable}, {portable, nullptr}}}) {}

    bool set(ShaImpl impl) {
        if (impl == ShaImpl::Auto) {
            chooseBest();
            return true;
        }
        return choose(impl == ShaImpl::Portable ? 1 : 0);
    }
    ShaImpl which() { return inUse() == 0 ? ShaImpl::ShaNi : ShaImpl::Portable; }
};

}  // namespace quindrell::crypto::detail
