// SPDX-License-Identifier: Zlib
#include "package/cpu_features.hpp"

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace zedara {

// Asks the CPU once, on the first call, and returns the kept answer afterwards.
bool cpu_has_clmul() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
#elif defined(__aarch64__)
    static const bool has = (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#else
    // With false here, inflateInit_ and crc32 hand their work to plain zlib.
    static const bool has = false;
#endif
    return has;
}

}  // namespace zedara
