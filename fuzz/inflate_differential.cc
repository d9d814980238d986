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
// given all it can of the input so far), a new window after every call.  At
// each such point the output so far must be the same, and so must avail_in
// (0), the return code that ends the run, its message (up to the faults
// ISA-L reports as one) and avail_in at the end (the bytes after a stream).
// A run that ends wanting input may end on Z_OK or Z_BUF_ERROR: the back end
// can take the last byte of a slice one call later than zlib, and either
// code with room left in the output says "more input".  ISA-L decodes a
// symbol only with enough bits buffered for its longest code: the last
// symbols of a slice may come out only with the next one, so where input
// is asked for, its output may lag zlib's by those symbols (at most
// `lag_allowed` bytes), never lead it; at the end of a stream, at a fault
// and wherever more input followed, all is equal.  After a fault avail_in
// is not compared: ISA-L reads further into a broken block than zlib, and
// may find a broken block header with less of it in hand.  One difference
// is let through: ISA-L takes some incomplete Huffman code sets that zlib
// refuses ("invalid literal/lengths set", ...) and decodes some codes such
// a set leaves unused; past the stream's first 32 KiB such a block fails on
// ISA-L only later, a few bytes on.  The run must still fail, with zlib's
// output first.
#include <zlib.h>

#include <algorithm>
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
    int last = Z_OK;
    bool ended_wanting_input = false;
    uInt left = 0;
    std::string msg;
    bool contract_broken = false;  // asked for input with input left
};

// Two longest matches.
constexpr size_t lag_allowed = 2 * 258;

// ISA-L's output where input was asked for: never more than zlib's, and
// behind it only by what the last bits of a slice hold.
// A broken block header may fail on ISA-L with less of it in hand than on
// zlib: both runs then end in a fault, ISA-L asking one time fewer.
bool lags_within_reach(const std::vector<size_t> &isal, const std::vector<size_t> &zlib,
                       bool both_faulted) {
    if (isal.size() != zlib.size() && !(both_faulted && isal.size() + 1 == zlib.size()))
        return false;
    for (size_t k = 0; k < isal.size(); ++k)
        if (isal[k] > zlib[k] || zlib[k] - isal[k] > lag_allowed) return false;
    return true;
}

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

// ISA-L reports these faults as one each; zlib tells them apart.
bool folded_fault(const std::string &msg) {
    static const char *const texts[] = {"invalid block type",
                                        "invalid stored block lengths",
                                        "too many length or distance symbols",
                                        "invalid code lengths set",
                                        "invalid bit length repeat",
                                        "invalid literal/lengths set",
                                        "invalid distances set",
                                        "invalid code -- missing end-of-block",
                                        "invalid literal/length code",
                                        "invalid distance code"};
    for (const char *t : texts)
        if (msg == t) return true;
    return false;
}

// zlib's texts for a block header whose code set it cannot use, and for a
// code that set leaves unused.
bool code_set_fault(const std::string &msg) {
    static const char *const texts[] = {
        "invalid code lengths set",    "invalid literal/lengths set",
        "invalid distances set",       "invalid code -- missing end-of-block",
        "invalid literal/length code", "invalid distance code"};
    for (const char *t : texts)
        if (msg == t) return true;
    return false;
}

[[noreturn]] void finding(const char *what, const Run &z, const Run &i) {
    std::fprintf(stderr,
                 "inflate back ends differ: %s\n"
                 "  zlib: %zu bytes out, ret %d, left %u, msg '%s', asked %zu times\n"
                 "  isal: %zu bytes out, ret %d, left %u, msg '%s', asked %zu times%s\n",
                 what, z.out.size(), z.last, z.left, z.msg.c_str(), z.out_when_asked.size(),
                 i.out.size(), i.last, i.left, i.msg.c_str(), i.out_when_asked.size(),
                 i.contract_broken ? ", asked for input with input left" : "");
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (!iz::suits_cpu()) return 0;
    const Plan p = plan_of(data, size);
    const Run z = drive(zlib_side, p);
    const Run i = drive(isal_side, p);
    if (i.contract_broken) finding("contract", z, i);
    if (z.last == Z_DATA_ERROR && code_set_fault(z.msg) && i.last == Z_DATA_ERROR &&
        i.out.size() >= z.out.size()) {
        if (!std::equal(z.out.begin(), z.out.end(), i.out.begin())) finding("output", z, i);
        return 0;
    }
    const bool cut_short = z.ended_wanting_input;
    if (cut_short ? !std::equal(i.out.begin(), i.out.end(), z.out.begin(),
                                z.out.begin() + long(std::min(i.out.size(), z.out.size())))
                  : i.out != z.out)
        finding("output", z, i);
    const bool both_faulted = z.last == Z_DATA_ERROR && i.last == Z_DATA_ERROR;
    if (!lags_within_reach(i.out_when_asked, z.out_when_asked, both_faulted))
        finding("output when input was asked for", z, i);
    if (i.ended_wanting_input != z.ended_wanting_input) finding("end of the run", z, i);
    if (i.last != z.last && !z.ended_wanting_input) finding("return code", z, i);
    if (i.msg != z.msg && !(folded_fault(i.msg) && folded_fault(z.msg))) finding("message", z, i);
    // After a fault the input left says nothing: the stream is dead.
    if (i.left != z.left && z.last != Z_DATA_ERROR) finding("avail_in at the end", z, i);
    return 0;
}
