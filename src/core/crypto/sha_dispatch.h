#pragma once
// Internal: run-time choice between the portable and the SHA-extension compression functions.

#include <cstddef>
#include <cstdint>

#include "core/crypto/cpu_dispatch.h"
#include "core/crypto/digests.h"

namespace quindrell::crypto::detail {

using Compress32Fn = void (*)(std::uint32_t* state, const std::uint8_t* blocks, std::size_t n);

class ShaDispatch : public CpuDispatch<Compress32Fn> {
public:
    constexpr ShaDispatch(Compress32Fn portable, Compress32Fn shaNi) : CpuDispatch(portable, shaNi, shaNiAvailable) {}

    bool set(ShaImpl impl) {
        return CpuDispatch::set(impl == ShaImpl::Auto       ? DispatchChoice::Auto
                                : impl == ShaImpl::Portable ? DispatchChoice::Portable
                                                            : DispatchChoice::Fast);
    }
    ShaImpl which() { return fastInUse() ? ShaImpl::ShaNi : ShaImpl::Portable; }
};

}  // namespace quindrell::crypto::detail
