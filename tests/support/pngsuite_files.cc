// SPDX-License-Identifier: Zlib
#include "support/pngsuite_files.hpp"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace ztest {

// Finds the image folder, loads files whole and joins the IDAT data of a PNG by walking its
// chunks.
std::string pngsuite_dir() {
    // The copy in the repository unless the caller points elsewhere.
    const char *env = std::getenv("ZEDARA_PNGSUITE");
    std::string dir = env && *env ? env : ZEDARA_TEST_DATA "/pngsuite";
    return fs::is_directory(dir) ? dir : "";
}

Bytes read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

Bytes idat_stream(const Bytes &png) {
    Bytes z;
    // Starts behind the 8 signature bytes, which are not checked; 12 is a chunk's length, type and
    // CRC.
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                             uint32_t(png[at + 2]) << 8 | png[at + 3];
        // Summed in 64 bits, so a huge length field cannot wrap around and pass.
        if (at + 12 + uint64_t(len) > png.size()) break;
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            z.insert(z.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + len));
        at += 12 + len;
    }
    return z;
}

}  // namespace ztest
