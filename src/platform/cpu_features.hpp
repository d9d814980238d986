// SPDX-License-Identifier: Zlib
// What the running CPU offers the kernels and the fast back ends, read once at load.
#pragma once

#include <cstdint>

namespace zedara {

struct CpuFeatures {
    bool sse2;
    bool ssse3;
    bool sse41;
    bool avx2;
    // AVX-512 with byte and word lanes (BW) and byte permutes across a whole
    // register (VBMI), the operating system saving its registers.
    bool avx512vbmi;
    // Carry-less multiply with SSE4.1 (x86-64) or PMULL (AArch64): what
    // ISA-L's fast inflate and CRC paths are built on.
    bool clmul;
};

// The one detection of the library; every kernel family chooses from it.
const CpuFeatures &cpu_features();

inline bool cpu_has_clmul() { return cpu_features().clmul; }

// The threads a caller's count asks for: 0 means one per online core, and
// anything below 1 means one.
uint32_t threads_asked(int threads);

}  // namespace zedara
