// SPDX-License-Identifier: Zlib
#include "support/pngsuite_files.hpp"

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace ztest {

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

}  // namespace ztest
