// Netpbm output of decoded images: PAM (any channels, alpha and 16-bit
// samples kept), PPM (RGB) and PGM (gray).
#pragma once

#include <string>

#include "zpng_decode.hpp"

namespace zpng {

// The form an output file name asks for, by its extension.
bool form_for_path(const std::string &path, Form &form);

// Writes `d`, decoded in `form`, to `path`; false with `error` on failure.
bool write_pnm(const std::string &path, Form form, const Decoded &d, std::string &error);

}  // namespace zpng
