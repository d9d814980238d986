// SPDX-License-Identifier: Zlib
// What the running CPU offers the fast back ends, read once at load.
#pragma once

namespace zedara {

// Carry-less multiply and SSE4.1 (x86-64) or PMULL (AArch64): what ISA-L's
// fast inflate and CRC paths are built on.
bool cpu_has_clmul();

}  // namespace zedara
