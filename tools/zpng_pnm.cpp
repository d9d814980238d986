// PAM, PPM and PGM writers.
#include "zpng_pnm.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zpng {
namespace {

std::string lower_extension(const std::string &path) {
    size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

const char *pam_tuple_type(int channels) {
    static const char *names[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return channels >= 1 && channels <= 4 ? names[channels] : "";
}

std::string header_for(Form form, const Decoded &d) {
    char buf[256];
    if (form == Form::pam)
        std::snprintf(buf, sizeof buf, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
                      d.width, d.height, d.out_channels, d.sample_max, pam_tuple_type(d.out_channels));
    else
        std::snprintf(buf, sizeof buf, "%s\n%u %u\n%u\n", form == Form::ppm ? "P6" : "P5", d.width,
                      d.height, d.sample_max);
    return buf;
}

}  // namespace

bool form_for_path(const std::string &path, Form &form) {
    std::string ext = lower_extension(path);
    if (ext == "pam") form = Form::pam;
    else if (ext == "ppm") form = Form::ppm;
    else if (ext == "pgm") form = Form::pgm;
    else return false;
    return true;
}

bool write_pnm(const std::string &path, Form form, const Decoded &d, std::string &error) {
    int want_channels = form == Form::ppm ? 3 : form == Form::pgm ? 1 : d.out_channels;
    if (d.out_channels != want_channels || d.out_bit_depth < 8) {
        error = "the decoded rows do not fit this format";
        return false;
    }
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create the file";
        return false;
    }
    std::string header = header_for(form, d);
    bool ok = std::fwrite(header.data(), 1, header.size(), f) == header.size() &&
              std::fwrite(d.pixels.data(), 1, d.pixels.size(), f) == d.pixels.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) error = "cannot write the file";
    return ok;
}

}  // namespace zpng
