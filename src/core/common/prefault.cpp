/*
 * Asks the kernel to populate the whole pages inside a buffer ahead of use.
 */
#include "core/common/prefault.h"

#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace quindrell::common {

void prefault(void* p, std::size_t size) {
    static const std::uintptr_t page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounds the start up and the end down, leaving partial pages out: with 4096-byte pages,
    // 0x1234 and size 0x3000 give 0x2000 to 0x4000.
    const std::uintptr_t from = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const std::uintptr_t to = (reinterpret_cast<std::uintptr_t>(p) + size) & ~(page - 1);
    // Older kernels refuse the advice (EINVAL): nothing is lost.
    if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
}

}  // namespace quindrell::common
