// SPDX-License-Identifier: Zlib
// PAM, PPM and PGM: the writers of decoded images and the reader for encoding.
#include "zpng_pnm.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zpng {
namespace {

// Turns decoded pixels into Netpbm files and parses Netpbm files into 16-bit samples. On the way
// out, a form picked from an extension or name decides the header, and the decoded bytes follow it
// unchanged. On the way in, parse_pnm looks up the magic number and runs one HeaderScanner over
// the header; its position then tells the binary readers where the raster starts, while the plain
// reader goes on with the same scanner. The header must be parsed first, since the raster readers
// rely on nonzero sizes and MAXVAL.
std::string lower_extension(const std::string &path) {
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a directory: "a.b/c" has no extension, while
    // "out.PPM" gives "ppm".
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return "";
    std::string ext = path.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return ext;
}

const char *pam_tuple_type(int channels) {
    static const char *names[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
    return channels >= 1 && channels <= 4 ? names[channels] : "";
}

std::string header_for(Form form, const Decoded &d) {
    char buf[256];
    if (form == Form::pam)
        std::snprintf(
            buf, sizeof buf, "P7\nWIDTH %u\nHEIGHT %u\nDEPTH %d\nMAXVAL %u\nTUPLTYPE %s\nENDHDR\n",
            d.width, d.height, d.out_channels, d.sample_max, pam_tuple_type(d.out_channels));
    else
        std::snprintf(buf, sizeof buf, "%s\n%u %u\n%u\n", form == Form::ppm ? "P6" : "P5", d.width,
                      d.height, d.sample_max);
    return buf;
}

}  // namespace

bool form_for_path(const std::string &path, Form &form) {
    return form_for_name(lower_extension(path), form);
}

bool form_for_name(const std::string &ext, Form &form) {
    if (ext == "pam")
        form = Form::pam;
    else if (ext == "ppm")
        form = Form::ppm;
    else if (ext == "pgm")
        form = Form::pgm;
    else
        return false;
    return true;
}

bool pnm_file(Form form, const Decoded &d, Bytes &out, std::string &error) {
    // PAM takes whatever channel count the rows have; PPM needs 3 and PGM 1, and nothing is
    // converted here. Depths below 8 are refused because the headers written here call for samples
    // of whole bytes.
    int want_channels = form == Form::ppm ? 3 : form == Form::pgm ? 1 : d.out_channels;
    if (d.out_channels != want_channels || d.out_bit_depth < 8) {
        error = "the decoded rows do not fit this format";
        return false;
    }
    std::string header = header_for(form, d);
    out.assign(header.begin(), header.end());
    // The bytes go out as they are, so 16-bit samples must already be high byte first and rows
    // unpadded.
    out.insert(out.end(), d.pixels.begin(), d.pixels.end());
    return true;
}

}  // namespace zpng

// ---- input ----

namespace zpng {
namespace {

// The largest width or height a PNG header can carry.
constexpr uint64_t png_dimension_max = 0x7FFFFFFF;

class HeaderScanner {
public:
    HeaderScanner(const Bytes &bytes, size_t at) : b_(bytes), at_(at) {}
    size_t position() const { return at_; }

    // PPM and PGM: whitespace and '#' comments between the numbers.
    bool number(uint64_t &value) {
        // Loops because a comment may be followed by more blanks or another comment. The comment
        // skip stops on the newline, which the next round takes as whitespace.
        for (;;) {
            while (at_ < b_.size() && std::isspace(b_[at_])) ++at_;
            if (at_ >= b_.size() || b_[at_] != '#') break;
            while (at_ < b_.size() && b_[at_] != '\n') ++at_;
        }
        if (at_ >= b_.size() || !std::isdigit(b_[at_])) return false;
        value = 0;
        while (at_ < b_.size() && std::isdigit(b_[at_])) {
            value = value * 10 + (b_[at_++] - '0');
            // Checked after each digit, so the 64-bit value cannot overflow and later casts to
            // uint32_t lose nothing: 4294967295 passes, 4294967296 fails.
            if (value > 0xFFFFFFFFu) return false;
        }
        return true;
    }
    // P1: the next '0' or '1', whitespace and comments between them allowed.
    bool bit(uint64_t &value) {
        for (;;) {
            while (at_ < b_.size() && std::isspace(b_[at_])) ++at_;
            if (at_ >= b_.size() || b_[at_] != '#') break;
            while (at_ < b_.size() && b_[at_] != '\n') ++at_;
        }
        if (at_ >= b_.size() || (b_[at_] != '0' && b_[at_] != '1')) return false;
        // Takes a single digit, so "101" gives three samples with no blanks between them, where
        // number would read one hundred and one.
        value = uint64_t(b_[at_++] - '0');
        return true;
    }
    // The one whitespace byte between the header and the raster.
    bool single_space() {
        if (at_ >= b_.size() || !std::isspace(b_[at_])) return false;
        // Exactly one byte is skipped, since the next may be a sample that happens to look like
        // whitespace, such as 0x20.
        ++at_;
        return true;
    }
    // PAM: the next header line, or false at the end of the file.
    bool line(std::string &out) {
        if (at_ >= b_.size()) return false;
        size_t end = at_;
        while (end < b_.size() && b_[end] != '\n') ++end;
        out.assign(b_.begin() + long(at_), b_.begin() + long(end));
        // Steps over the newline or stays at the end of the file, so the position never passes the
        // size and the readers' subtraction of it cannot wrap.
        at_ = end < b_.size() ? end + 1 : end;
        return true;
    }

private:
    // A reference, so the bytes must outlive the scanner.
    const Bytes &b_;
    size_t at_;
};

bool parse_pam_header(HeaderScanner &scan, Netpbm &image, std::string &error) {
    uint64_t width = 0, height = 0, depth = 0, maxval = 0;
    std::string text;
    while (scan.line(text)) {
        size_t start = text.find_first_not_of(" \t\r");
        if (start == std::string::npos || text[start] == '#') continue;
        size_t key_end = text.find_first_of(" \t\r", start);
        std::string key =
            text.substr(start, key_end == std::string::npos ? std::string::npos : key_end - start);
        // ENDHDR stops the scan just past its own newline, where the raster starts. A zero here
        // means the key never appeared, as a zero in the file is refused when its line is read.
        if (key == "ENDHDR") {
            if (width == 0 || height == 0 || depth == 0 || maxval == 0) {
                error = "the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL";
                return false;
            }
            if (depth > 4) {
                error = "a PAM DEPTH above 4 has no PNG colour type";
                return false;
            }
            image.width = uint32_t(width), image.height = uint32_t(height);
            image.channels = int(depth), image.maxval = uint32_t(maxval);
            return true;
        }
        uint64_t *field = key == "WIDTH"    ? &width
                          : key == "HEIGHT" ? &height
                          : key == "DEPTH"  ? &depth
                          : key == "MAXVAL" ? &maxval
                                            : nullptr;
        if (field == nullptr) continue;  // TUPLTYPE: DEPTH says what the samples are
        Bytes rest(text.begin() + long(key_end == std::string::npos ? text.size() : key_end),
                   text.end());
        // Fields may come in any order; a repeated one overwrites the earlier value, and text
        // after the number is ignored.
        HeaderScanner value(rest, 0);
        if (!value.number(*field) || *field == 0) {
            error = "bad " + key + " in the PAM header";
            return false;
        }
    }
    error = "the PAM header has no ENDHDR";
    return false;
}

bool parse_pnm_header(HeaderScanner &scan, int channels, Netpbm &image, std::string &error) {
    uint64_t width = 0, height = 0, maxval = 0;
    if (!scan.number(width) || !scan.number(height) || !scan.number(maxval) ||
        !scan.single_space() || width == 0 || height == 0 || maxval == 0) {
        error = "bad PPM or PGM header";
        return false;
    }
    image.width = uint32_t(width), image.height = uint32_t(height);
    image.channels = channels, image.maxval = uint32_t(maxval);
    return true;
}

bool read_raster(const Bytes &bytes, size_t at, Netpbm &image, std::string &error) {
    if (image.maxval > 0xFFFF || image.width > png_dimension_max ||
        image.height > png_dimension_max) {
        error = "MAXVAL above 65535 or a size beyond what PNG holds";
        return false;
    }
    int sample_bytes = image.maxval > 0xFF ? 2 : 1;
    uint64_t count = uint64_t(image.width) * image.height * uint32_t(image.channels);
    // A PNG row must be countable in 32 bits.
    if (uint64_t(image.width) * uint32_t(image.channels) * uint32_t(sample_bytes) > 0x7FFFFFFFu) {
        error = "the rows are too wide for a PNG image";
        return false;
    }
    // Dividing the bytes left avoids a product, and the check comes before the allocation, so a
    // short file cannot ask for a huge buffer. Extra bytes after the raster are ignored.
    if ((bytes.size() - at) / uint32_t(sample_bytes) < count) {
        error = "the file ends inside the pixels";
        return false;
    }
    image.samples.resize(size_t(count));
    const uint8_t *p = bytes.data() + at;
    for (size_t i = 0; i < image.samples.size(); ++i) {
        // Two-byte samples come high byte first: 0x01 0x02 gives 258.
        uint32_t v = sample_bytes == 2 ? (uint32_t(p[2 * i]) << 8) | p[2 * i + 1] : p[i];
        if (v > image.maxval) {
            error = "a sample exceeds MAXVAL";
            return false;
        }
        image.samples[i] = uint16_t(v);
    }
    return true;
}

bool check_size(const Netpbm &image, std::string &error) {
    // Counts two bytes per sample whatever MAXVAL is, the larger case. For RGB the widest row is
    // 357913941 pixels, as 357913941 * 6 = 2147483646.
    if (image.width > png_dimension_max || image.height > png_dimension_max ||
        uint64_t(image.width) * uint32_t(image.channels) * 2 > 0x7FFFFFFFu) {
        error = "a size beyond what PNG holds";
        return false;
    }
    return true;
}

// P1, P2, P3: the samples as decimal numbers; P1's are bits, 1 for black.
bool read_plain_raster(HeaderScanner &scan, bool bitmap, Netpbm &image, std::string &error) {
    if (image.maxval > 0xFFFF) {
        error = "MAXVAL above 65535";
        return false;
    }
    // With the row size and the height both held to 31 bits, the count below fits in 64.
    if (!check_size(image, error)) return false;
    const uint64_t count = uint64_t(image.width) * image.height * uint32_t(image.channels);
    image.samples.reserve(size_t(count));
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t v = 0;
        if (!(bitmap ? scan.bit(v) : scan.number(v))) {
            error = "the file ends inside the pixels";
            return false;
        }
        if (v > image.maxval) {
            error = "a sample exceeds MAXVAL";
            return false;
        }
        // A bitmap's 1 is black but gray 0 is black, so bits are flipped; gray and RGB numbers are
        // kept.
        image.samples.push_back(uint16_t(bitmap ? 1 - v : v));
    }
    return true;
}

// P4: rows of bits, eight to a byte, the first in the high bit; 1 for black.
bool read_bitmap_raster(const Bytes &bytes, size_t at, Netpbm &image, std::string &error) {
    if (!check_size(image, error)) return false;
    // Each row starts on a fresh byte: width 10 takes (10 + 7) / 8 = 2 bytes, and the last 6 bits
    // are padding that is never read.
    const uint64_t rowbytes = (uint64_t(image.width) + 7) / 8;
    if ((bytes.size() - at) / rowbytes < image.height) {
        error = "the file ends inside the pixels";
        return false;
    }
    image.samples.resize(size_t(image.width) * image.height);
    uint16_t *out = image.samples.data();
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint8_t *row = bytes.data() + at + y * rowbytes;
        // Pixel 9 is bit 7 - 9 % 8 = 6 of row[1]; a set bit there becomes sample 0.
        for (uint32_t x = 0; x < image.width; ++x)
            *out++ = uint16_t(1 - (row[x / 8] >> (7 - x % 8) & 1));
    }
    return true;
}

// What each magic number holds.
struct Kind {
    char digit;
    // 0 for P7, whose DEPTH field gives the count.
    int channels;
    bool plain, bitmap;
};
constexpr Kind kinds[] = {
    {'1', 1, true, true},   {'2', 1, true, false},  {'3', 3, true, false},  {'4', 1, false, true},
    {'5', 1, false, false}, {'6', 3, false, false}, {'7', 0, false, false},
};

}  // namespace

bool parse_pnm(const Bytes &bytes, Netpbm &image, std::string &error) {
    // Starts afresh so that a reused image keeps no old samples, which read_plain_raster would
    // append to.
    image = Netpbm();
    const Kind *kind = nullptr;
    for (const Kind &k : kinds)
        if (bytes.size() >= 3 && bytes[0] == 'P' && bytes[1] == k.digit && std::isspace(bytes[2]))
            kind = &k;
    if (kind == nullptr) {
        error = "not a Netpbm file (PAM P7, PPM P6 or P3, PGM P5 or P2, PBM P4 or P1)";
        return false;
    }
    // For PAM the rest of the "P7" line reads as an empty header line.
    HeaderScanner scan(bytes, 2);
    if (kind->digit == '7')
        return parse_pam_header(scan, image, error) &&
               read_raster(bytes, scan.position(), image, error);
    // PBM has no MAXVAL, so it is set to 1. P4 needs the single separator before its bits; for P1
    // the bit reader skips whitespace itself.
    if (kind->bitmap) {
        uint64_t width = 0, height = 0;
        if (!scan.number(width) || !scan.number(height) || width == 0 || height == 0 ||
            (!kind->plain && !scan.single_space())) {
            error = "bad PBM header";
            return false;
        }
        image.width = uint32_t(width), image.height = uint32_t(height);
        image.channels = 1, image.maxval = 1;
        return kind->plain ? read_plain_raster(scan, true, image, error)
                           : read_bitmap_raster(bytes, scan.position(), image, error);
    }
    if (kind->plain) {
        uint64_t width = 0, height = 0, maxval = 0;
        if (!scan.number(width) || !scan.number(height) || !scan.number(maxval) || width == 0 ||
            height == 0 || maxval == 0) {
            error = "bad plain PPM or PGM header";
            return false;
        }
        image.width = uint32_t(width), image.height = uint32_t(height);
        image.channels = kind->channels, image.maxval = uint32_t(maxval);
        return read_plain_raster(scan, false, image, error);
    }
    return parse_pnm_header(scan, kind->channels, image, error) &&
           read_raster(bytes, scan.position(), image, error);
}

}  // namespace zpng
