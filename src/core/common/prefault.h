#pragma once
// Pages made present before their first use.

#include <cstddef>
#include <memory>
#include <new>

namespace quindrell {

// Makes the whole pages of [p, p + size) present and writable with one call, where the first touch
// of each would otherwise fault on its own. A fault is dear (in a virtual machine it costs about ten
// times its page's share of one call), and the buffers of a job are touched first all at once, at
// its start, by the thread that feeds the others. Best effort: where the system cannot, the pages
// come on first touch as ever. The bytes are left as they are.
void prefault(void* p, std::size_t size);

// An allocator whose blocks are prefaulted: for a container filled in full at once.
template <class T>
struct PrefaultAllocator {
    using value_type = T;
    PrefaultAllocator() = default;
    template <class U>
    PrefaultAllocator(const PrefaultAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        T* p = std::allocator<T>{}.allocate(n);
        prefault(p, n * sizeof(T));
        return p;
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>{}.deallocate(p, n); }
    template <class U>
    bool operator==(const PrefaultAllocator<U>&) const noexcept { return true; }
};

}  // namespace quindrell
