// SPDX-License-Identifier: Zlib
// The CPU feature detection, done once when the library loads.
#include "platform/cpu_features.hpp"

#include <unistd.h>

#if defined(__aarch64__)
#include <asm/hwcap.h>
#include <sys/auxv.h>
#endif

namespace zedara {
namespace {

CpuFeatures detect() {
    CpuFeatures f{};
#if defined(__x86_64__) || defined(__i386__)
    // May run from a static initialiser, before the runtime's own.
    __builtin_cpu_init();
    f.sse2 = __builtin_cpu_supports("sse2");
    f.ssse3 = __builtin_cpu_supports("ssse3");
    f.sse41 = __builtin_cpu_supports("sse4.1");
    f.avx2 = __builtin_cpu_supports("avx2");
    f.avx512vbmi = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                   __builtin_cpu_supports("avx512vbmi");
    f.clmul = __builtin_cpu_supports("pclmul") && f.sse41;
#elif defined(__aarch64__)
    f.clmul = (getauxval(AT_HWCAP) & HWCAP_PMULL) != 0;
#endif
    return f;
}

}  // namespace

const CpuFeatures &cpu_features() {
    // A function-local static: safe whichever static initialiser asks first.
    static const CpuFeatures features = detect();
    return features;
}

uint32_t threads_asked(int threads) {
    if (threads != 0) return threads < 1 ? 1 : uint32_t(threads);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    return cores > 0 ? uint32_t(cores) : 1;
}

}  // namespace zedara
