#pragma once
// Pages made present before their first use.

#include <cstddef>

namespace quindrell::common {

// Makes the whole pages of [p, p + size) present and writable with one call, where the first touch
// of each would otherwise fault on its own. A fault is dear (in a virtual machine it costs about ten
// times its page's share of one call), and the buffers of a job are touched first all at once, at
// its start, by the thread that feeds the others. Best effort: where the system cannot, the pages
// come on first touch as ever. The bytes are left as they are.
void prefault(void* p, std::size_t size);

}  // namespace quindrell::common
