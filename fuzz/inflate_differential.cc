// SPDX-License-Identifier: Zlib
// libFuzzer target: the ISA-L inflate back end against zlib on the same
// zlib streams, fed in the same random input slices into random output
// windows.  Any difference a caller can see is a finding.
//
// Byte 0: bits 0-1 the source (0: the rest is the stream; else the rest is
// deflated here at the level and strategy of byte 1), bit 2 flips the byte
// at bytes 8-9 with byte 10, bit 3 cuts the stream at bytes 11-12, bit 4
// adds three bytes after it, bit 5 uses Z_NO_FLUSH (else Z_PARTIAL_FLUSH),
// bits 6-7 repeat the data to be deflated 1, 3, 9 or 27 times (each copy
// a little different), so that streams pass the 32 KiB the back end leaves
// to zlib.
// Byte 2 bounds the input slices (0: all at once), byte 3 the output
// windows; bytes 4-7 seed both.
//
// Both inflaters are driven as zlib's contract says a caller may: new input
// only when a call stopped with room left in its output (the stream has
// given all it can of the input so far), a new window after every call.
// Every call must give the same output and the same return code, and each
// run must ask for input at the same points and end alike: return code,
// message and avail_in (the bytes after a stream or a fault).  Nothing is
// let through.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/inflate_isal.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
namespace iz = zedara::isal_zlib;

struct Inflater {
    const char *name;
    int (*init)(z_streamp, const char *, int);
    int (*inflate)(z_streamp, int);
    int (*end)(z_streamp);
};
const Inflater zlib_side = {"zlib", ::inflateInit_, ::inflate, ::inflateEnd};
const Inflater isal_side = {"isal", iz::inflateInit_, iz::inflate, iz::inflateEnd};

struct Plan {
    Bytes stream;
    uint32_t max_in = 0, max_out = 1;
    uint32_t seed = 0;
    int flush = Z_PARTIAL_FLUSH;
};

struct Run {
    Bytes out;
    std::vector<size_t> out_when_asked;  // output size each time input was asked for
    std::vector<int> calls;              // each call's return code and output size
    int last = Z_OK;
    bool ended_wanting_input = false;
    uInt left = 0;
    std::string msg;
    bool contract_broken = false;  // asked for input with input left
};

uint32_t at(const uint8_t *d, size_t n, size_t i) { return i < n ? d[i] : 0; }

uint32_t copies_of(uint32_t mode) {
    static constexpr uint32_t copies[4] = {1, 3, 9, 27};
    return copies[(mode >> 6) & 3];
}

Bytes deflated(const Bytes &raw, int level, int strategy) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) return {};
    Bytes z(deflateBound(&zs, uLong(raw.size())) + 16);
    zs.next_in = const_cast<Bytef *>(raw.data());
    zs.avail_in = uInt(raw.size());
    zs.next_out = z.data();
    zs.avail_out = uInt(z.size());
    deflate(&zs, Z_FINISH);
    z.resize(zs.total_out);
    deflateEnd(&zs);
    return z;
}

Plan plan_of(const uint8_t *d, size_t n) {
    Plan p;
    const uint32_t mode = at(d, n, 0);
    const size_t head = 13;
    Bytes rest(d + (n < head ? n : head), d + n);
    if ((mode & 3) != 0 && !rest.empty()) {
        const Bytes one = rest;
        for (uint32_t c = 1; c < copies_of(mode); ++c) {
            rest.insert(rest.end(), one.begin(), one.end());
            rest[rest.size() - one.size() + c % one.size()] ^= uint8_t(c);
        }
    }
    p.stream =
        (mode & 3) == 0 ? rest : deflated(rest, int(at(d, n, 1) % 10), int((at(d, n, 1) >> 4) % 5));
    if ((mode & 4) && !p.stream.empty())
        p.stream[(at(d, n, 8) << 8 | at(d, n, 9)) % p.stream.size()] ^= uint8_t(at(d, n, 10) | 1);
    if (mode & 8) {
        size_t cut = at(d, n, 11) << 8 | at(d, n, 12);
        if (cut < p.stream.size()) p.stream.resize(cut);
    }
    if (mode & 16)
        for (uint8_t b : {0x5a, 0x00, 0xa5}) p.stream.push_back(b);
    p.flush = (mode & 32) ? Z_NO_FLUSH : Z_PARTIAL_FLUSH;
    p.max_in = at(d, n, 2) * 4;
    p.max_out = 1 + at(d, n, 3) * 37;
    p.seed = at(d, n, 4) << 24 | at(d, n, 5) << 16 | at(d, n, 6) << 8 | at(d, n, 7);
    return p;
}

Run drive(const Inflater &inf, const Plan &p) {
    std::mt19937 cuts(p.seed), windows(p.seed ^ 0x9e3779b9u);
    Run r;
    z_stream zs{};
    if (inf.init(&zs, ZLIB_VERSION, int(sizeof zs)) != Z_OK) {
        r.last = Z_MEM_ERROR;
        return r;
    }
    size_t pos = 0;
    Bytes window;
    bool wants_input = true;
    for (int calls = 0; calls < 1000000; ++calls) {
        if (wants_input) {
            r.out_when_asked.push_back(r.out.size());
            if (zs.avail_in != 0) r.contract_broken = true;
            if (pos == p.stream.size()) {
                r.ended_wanting_input = true;
                break;
            }
            size_t slice = p.max_in ? 1 + cuts() % p.max_in : p.stream.size();
            if (slice > p.stream.size() - pos) slice = p.stream.size() - pos;
            zs.next_in = const_cast<Bytef *>(p.stream.data() + pos);
            zs.avail_in = uInt(slice);
            pos += slice;
        }
        window.assign(1 + windows() % p.max_out, 0);
        zs.next_out = window.data();
        zs.avail_out = uInt(window.size());
        r.last = inf.inflate(&zs, p.flush);
        r.out.insert(r.out.end(), window.begin(), window.end() - zs.avail_out);
        r.calls.push_back(r.last);
        r.calls.push_back(int(window.size() - zs.avail_out));
        if (r.last != Z_OK && r.last != Z_BUF_ERROR) break;
        wants_input = zs.avail_out != 0;
        if (wants_input && zs.avail_in != 0) {
            r.contract_broken = true;
            break;
        }
    }
    r.left = zs.avail_in;
    r.msg = zs.msg ? zs.msg : "";
    inf.end(&zs);
    return r;
}

// The first call where the runs part, for the report.
size_t first_parting(const Run &z, const Run &i) {
    size_t k = 0;
    while (k < z.calls.size() && k < i.calls.size() && z.calls[k] == i.calls[k]) ++k;
    return k / 2;
}

[[noreturn]] void finding(const char *what, const Run &z, const Run &i) {
    std::fprintf(stderr,
                 "inflate back ends differ: %s\n"
                 "  zlib: %zu bytes out, ret %d, left %u, msg '%s', asked %zu times\n"
                 "  isal: %zu bytes out, ret %d, left %u, msg '%s', asked %zu times%s\n",
                 what, z.out.size(), z.last, z.left, z.msg.c_str(), z.out_when_asked.size(),
                 i.out.size(), i.last, i.left, i.msg.c_str(), i.out_when_asked.size(),
                 i.contract_broken ? ", asked for input with input left" : "");
    const size_t k = first_parting(z, i);
    for (size_t c = k; c < k + 3; ++c)
        std::fprintf(stderr, "  call %zu: zlib %d, %d bytes; isal %d, %d bytes\n", c,
                     2 * c < z.calls.size() ? z.calls[2 * c] : 99,
                     2 * c < z.calls.size() ? z.calls[2 * c + 1] : -1,
                     2 * c < i.calls.size() ? i.calls[2 * c] : 99,
                     2 * c < i.calls.size() ? i.calls[2 * c + 1] : -1);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!iz::suits_cpu()) return 0;
    const Plan p = plan_of(data, size);
    const Run z = drive(zlib_side, p);
    const Run i = drive(isal_side, p);
    if (i.contract_broken) finding("contract", z, i);
    if (i.out != z.out) finding("output", z, i);
    if (i.out_when_asked != z.out_when_asked) finding("output when input was asked for", z, i);
    if (i.calls != z.calls) finding("a call's output or return code", z, i);
    if (i.ended_wanting_input != z.ended_wanting_input) finding("end of the run", z, i);
    if (i.last != z.last) finding("return code", z, i);
    if (i.msg != z.msg) finding("message", z, i);
    if (i.left != z.left) finding("avail_in at the end", z, i);
    return 0;
}
