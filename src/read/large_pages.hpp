// SPDX-License-Identifier: Zlib
// Asking the kernel for large pages under a block written once end to end.
#pragma once

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace zedara {

// A block of many MiB written once costs a fault per 4 KiB page, a good
// share of a read's time; on 2 MiB pages it costs a few.  Only the whole
// 2 MiB runs inside the block are marked, so memory beyond it is left as
// it was.  Advice only: nothing changes where the kernel declines.
inline void ask_for_large_pages(void *block, uint64_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    constexpr uintptr_t large = uintptr_t(2) << 20;
    const uintptr_t start = reinterpret_cast<uintptr_t>(block);
    const uintptr_t from = (start + large - 1) & ~(large - 1);
    const uintptr_t to = (start + size) & ~(large - 1);
    if (to > from) madvise(reinterpret_cast<void *>(from), to - from, MADV_HUGEPAGE);
#else
    (void)block;
    (void)size;
#endif
}

}  // namespace zedara
