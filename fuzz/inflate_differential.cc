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
// Byte 13, the form: bits 0-1 a zlib stream (0), else a raw one (deflated
// here raw), 2 with a preset dictionary (32 KiB, or a short one when bit 7
// is set), 3 with the dictionary and a start at bit 1-7 (bits 4-6; 0: bit
// 0) of the first byte, given by inflatePrime; a raw stream of form 1 with
// bit 7 set has a window of 2^9..2^14 (byte 12).  Bits 2-3 the flush:
// 0 as bit 5 of byte 0 says, 1 Z_BLOCK, 2 Z_BLOCK every other call, 3
// Z_BLOCK or Z_NO_FLUSH at random.
//
// Both inflaters are driven as zlib's contract says a caller may: new input
// only when a call stopped with room left in its output (the stream has
// given all it can of the input so far) and not at a block's end for
// Z_BLOCK, a new window after every call.  Every call must give the same
// output and the same return code; a Z_BLOCK call the same data_type flags,
// and at a block's end the same data_type and total_in; each run must ask
// for input at the same points and end alike: return code, message and
// avail_in (the bytes after a stream or a fault).  Nothing is let through.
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
    int (*init)(z_streamp, int, const char *, int);
    int (*inflate)(z_streamp, int);
    int (*end)(z_streamp);
    int (*set_dictionary)(z_streamp, const Bytef *, uInt);
    int (*prime)(z_streamp, int, int);
};
const Inflater zlib_side = {"zlib",       ::inflateInit2_,        ::inflate,
                            ::inflateEnd, ::inflateSetDictionary, ::inflatePrime};
const Inflater isal_side = {"isal",         iz::inflateInit2_,        iz::inflate,
                            iz::inflateEnd, iz::inflateSetDictionary, iz::inflatePrime};

enum class Flushes { plain, block, alternate, random };

struct Plan {
    Bytes stream;
    uint32_t max_in = 0, max_out = 1;
    uint32_t seed = 0;
    int flush = Z_PARTIAL_FLUSH;
    Flushes flushes = Flushes::plain;
    int window_bits = MAX_WBITS;
    Bytes dictionary;
    int prime_bits = 0, prime_value = 0;
};

struct Run {
    Bytes out;
    std::vector<size_t> out_when_asked;  // output size each time input was asked for
    std::vector<long> calls;             // each call's return code, output size, and for Z_BLOCK
                                         // its data_type flags, or at a block's end data_type
                                         // and total_in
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

Bytes deflated(const Bytes &raw, int level, int strategy, int window_bits, const Bytes &dict) {
    z_stream zs{};
    if (deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, strategy) != Z_OK) return {};
    if (!dict.empty()) deflateSetDictionary(&zs, dict.data(), uInt(dict.size()));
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

// A dictionary that the data's copies can match: noise, then the data.
Bytes dictionary_for(const Bytes &data, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes dict(size);
    for (auto &b : dict) b = uint8_t(rng());
    const size_t k = data.size() < size / 2 ? data.size() : size / 2;
    std::copy(data.begin(), data.begin() + long(k), dict.end() - long(k));
    return dict;
}

// The stream from bit `k` of its first byte on: the bits before are
// `junk`'s, and the caller primes the first byte's last 8 - k bits.
Bytes shifted(const Bytes &z, uint32_t k, uint32_t junk) {
    Bytes b(z.size() + 1);
    uint32_t carry = junk & ((1u << k) - 1);
    for (size_t i = 0; i < z.size(); ++i) {
        b[i] = uint8_t(carry | uint32_t(z[i]) << k);
        carry = uint32_t(z[i]) >> (8 - k);
    }
    b[z.size()] = uint8_t(carry);
    return b;
}

void set_form(Plan &p, uint32_t form, uint32_t byte12, const Bytes &rest) {
    static constexpr Flushes flushes[4] = {Flushes::plain, Flushes::block, Flushes::alternate,
                                           Flushes::random};
    p.flushes = flushes[(form >> 2) & 3];
    if ((form & 3) == 0) return;
    p.window_bits = (form & 3) == 1 && (form & 128) ? -int(9 + byte12 % 6) : -MAX_WBITS;
    if ((form & 3) >= 2)
        p.dictionary = dictionary_for(rest, (form & 128) ? 1 + byte12 * 9 : 32768, p.seed);
}

Plan plan_of(const uint8_t *d, size_t n) {
    Plan p;
    const uint32_t mode = at(d, n, 0), form = at(d, n, 13);
    const size_t head = 14;
    Bytes rest(d + (n < head ? n : head), d + n);
    if ((mode & 3) != 0 && !rest.empty()) {
        const Bytes one = rest;
        for (uint32_t c = 1; c < copies_of(mode); ++c) {
            rest.insert(rest.end(), one.begin(), one.end());
            rest[rest.size() - one.size() + c % one.size()] ^= uint8_t(c);
        }
    }
    p.seed = at(d, n, 4) << 24 | at(d, n, 5) << 16 | at(d, n, 6) << 8 | at(d, n, 7);
    set_form(p, form, at(d, n, 12), rest);
    p.stream = (mode & 3) == 0 ? rest
                               : deflated(rest, int(at(d, n, 1) % 10), int((at(d, n, 1) >> 4) % 5),
                                          p.window_bits, p.dictionary);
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
    const uint32_t k = (form >> 4) & 7;
    if ((form & 3) == 3 && k != 0 && !p.stream.empty()) {
        // A start inside the first byte, as a caller resuming at a bit has.
        if ((mode & 3) != 0) p.stream = shifted(p.stream, k, at(d, n, 12));
        p.prime_bits = int(8 - k);
        p.prime_value = p.stream[0] >> k;
        p.stream.erase(p.stream.begin());
    }
    return p;
}

int flush_of(const Plan &p, int call, std::mt19937 &rng) {
    switch (p.flushes) {
        case Flushes::plain: return p.flush;
        case Flushes::block: return Z_BLOCK;
        case Flushes::alternate: return call % 2 ? Z_BLOCK : p.flush;
        case Flushes::random: return rng() % 2 ? Z_BLOCK : Z_NO_FLUSH;
    }
    return p.flush;
}

int start(const Inflater &inf, const Plan &p, z_stream &zs) {
    int r = inf.init(&zs, p.window_bits, ZLIB_VERSION, int(sizeof zs));
    if (r == Z_OK && !p.dictionary.empty())
        r = inf.set_dictionary(&zs, p.dictionary.data(), uInt(p.dictionary.size()));
    if (r == Z_OK && p.prime_bits != 0) r = inf.prime(&zs, p.prime_bits, p.prime_value);
    return r;
}

Run drive(const Inflater &inf, const Plan &p) {
    std::mt19937 cuts(p.seed), windows(p.seed ^ 0x9e3779b9u), flushes(p.seed ^ 0x5bd1e995u);
    Run r;
    z_stream zs{};
    if (start(inf, p, zs) != Z_OK) {
        r.last = Z_MEM_ERROR;
        inf.end(&zs);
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
        const int flush = flush_of(p, calls, flushes);
        zs.data_type = -1;
        r.last = inf.inflate(&zs, flush);
        r.out.insert(r.out.end(), window.begin(), window.end() - zs.avail_out);
        r.calls.push_back(r.last);
        r.calls.push_back(long(window.size() - zs.avail_out));
        const bool boundary = flush == Z_BLOCK && zs.data_type >= 0 && (zs.data_type & 128);
        r.calls.push_back(flush != Z_BLOCK ? -1 : boundary ? zs.data_type : zs.data_type & 192);
        r.calls.push_back(boundary ? long(zs.total_in) : -1);
        if (r.last != Z_OK && r.last != Z_BUF_ERROR) break;
        wants_input = zs.avail_out != 0 && !boundary;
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
    return k / 4;
}

long call_entry(const Run &r, size_t c, size_t i) {
    return 4 * c + i < r.calls.size() ? r.calls[4 * c + i] : 99;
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
        std::fprintf(stderr,
                     "  call %zu: zlib %ld, %ld bytes, data_type %ld at %ld; "
                     "isal %ld, %ld bytes, data_type %ld at %ld\n",
                     c, call_entry(z, c, 0), call_entry(z, c, 1), call_entry(z, c, 2),
                     call_entry(z, c, 3), call_entry(i, c, 0), call_entry(i, c, 1),
                     call_entry(i, c, 2), call_entry(i, c, 3));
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
    if (i.calls != z.calls) finding("a call's output, return code or data_type", z, i);
    if (i.ended_wanting_input != z.ended_wanting_input) finding("end of the run", z, i);
    if (i.last != z.last) finding("return code", z, i);
    if (i.msg != z.msg) finding("message", z, i);
    if (i.left != z.left) finding("avail_in at the end", z, i);
    return 0;
}
