// SPDX-License-Identifier: Zlib
// Finding a dynamic block header by its own checks, bit by bit.
#include "read/split_boundary.hpp"

#include <cstring>

namespace zedara {
namespace {

// 64 bits from byte `at` on, least significant first; zeros past the end.
uint64_t load64(const uint8_t *in, size_t size, size_t at) {
    uint64_t v = 0;
    if (at + 8 <= size) {
        std::memcpy(&v, in + at, 8);
        return v;
    }
    for (size_t i = 0; at + i < size && i < 8; ++i) v |= uint64_t(in[at + i]) << (8 * i);
    return v;
}

struct BitReader {
    const uint8_t *in;
    size_t size;
    uint64_t pos;
    bool short_of_input = false;
    uint32_t peek(unsigned n) const {
        return uint32_t(load64(in, size, size_t(pos >> 3)) >> (pos & 7)) & ((1u << n) - 1);
    }
    uint32_t take(unsigned n) {
        const uint32_t v = peek(n);
        pos += n;
        if (pos > uint64_t(size) * 8) short_of_input = true;
        return v;
    }
};

// The order the code-length code's lengths come in.
constexpr uint8_t length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};

// Kraft's sum of a code set as zlib judges it: complete, or a lone code
// of one bit (or none at all) where `lone_ok`.
bool code_set_ok(const uint8_t *lengths, unsigned n, unsigned max_bits, bool lone_ok) {
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; ++i) ++count[lengths[i]];
    unsigned longest = 0;
    for (unsigned b = 1; b <= max_bits; ++b)
        if (count[b] != 0) longest = b;
    int left = 1;
    for (unsigned b = 1; b <= max_bits; ++b) {
        left = 2 * left - int(count[b]);
        if (left < 0) return false;  // over-subscribed
    }
    return left == 0 || (lone_ok && longest <= 1);
}

// A canonical code of at most 7 bits as a table on the next 7 bits.
struct ShortCode {
    uint8_t symbol[128];
    uint8_t bits[128];
};

void build_short_code(const uint8_t *lengths, ShortCode *code) {
    unsigned next = 0;
    for (unsigned len = 1; len <= 7; ++len) {
        for (unsigned s = 0; s < 19; ++s) {
            if (lengths[s] != len) continue;
            unsigned reversed = 0;
            for (unsigned b = 0; b < len; ++b) reversed |= ((next >> b) & 1u) << (len - 1 - b);
            for (unsigned fill = reversed; fill < 128; fill += 1u << len) {
                code->symbol[fill] = uint8_t(s);
                code->bits[fill] = uint8_t(len);
            }
            ++next;
        }
        next <<= 1;
    }
}

// The length and distance code lengths read through the code-length code,
// given up as soon as either set is over-subscribed (random bits soon are).
bool read_lengths(BitReader &r, const ShortCode &code, uint8_t *lengths, unsigned nlen,
                  unsigned n) {
    uint32_t kraft[2] = {};  // in 2^-15ths, of the length and the distance code
    auto fits = [&](unsigned from, unsigned to) {
        for (unsigned k = from; k < to; ++k) {
            if (lengths[k] == 0) continue;
            uint32_t &sum = kraft[k >= nlen];
            sum += 1u << (15 - lengths[k]);
            if (sum > (1u << 15)) return false;
        }
        return true;
    };
    struct Repeat {
        uint8_t extra_bits, base;
    };
    static constexpr Repeat repeats[3] = {{2, 3}, {3, 3}, {7, 11}};  // 16, 17, 18
    for (unsigned i = 0; i < n;) {
        const unsigned index = r.peek(7);
        r.take(code.bits[index]);
        const unsigned symbol = code.symbol[index];
        if (symbol < 16) {
            lengths[i] = uint8_t(symbol);
            if (!fits(i, i + 1)) return false;
            ++i;
            continue;
        }
        if (symbol == 16 && i == 0) return false;  // nothing to repeat
        const Repeat &rep = repeats[symbol - 16];
        const unsigned times = rep.base + r.take(rep.extra_bits);
        if (i + times > n) return false;
        const uint8_t value = symbol == 16 ? lengths[i - 1] : 0;
        std::memset(lengths + i, value, times);
        if (value != 0 && !fits(i, i + times)) return false;
        i += times;
    }
    return !r.short_of_input;
}

// The first 13 bits, cheap to turn down: a dynamic block of at most 286
// length codes and 30 distance codes.
constexpr bool dynamic_start(uint32_t head) {
    return ((head >> 1) & 3) == 2 && ((head >> 3) & 31) <= 29 && ((head >> 8) & 31) <= 29;
}

struct SearchTables {
    bool start[1 << 13];
    uint8_t kraft[1 << 9];  // three code-length lengths' share of 128
};

constexpr SearchTables make_search_tables() {
    SearchTables t{};
    constexpr uint8_t share[8] = {0, 64, 32, 16, 8, 4, 2, 1};
    for (uint32_t h = 0; h < (1u << 13); ++h) t.start[h] = dynamic_start(h);
    for (uint32_t v = 0; v < (1u << 9); ++v)
        t.kraft[v] = uint8_t(share[v & 7] + share[v >> 3 & 7] + share[v >> 6]);
    return t;
}
constexpr SearchTables search_tables = make_search_tables();

// The code-length code's `n` lengths, three bits each from the bottom of
// `bits`, make a complete code.
bool code_lengths_complete(uint64_t bits, unsigned n) {
    bits &= (uint64_t(1) << (3 * n)) - 1;
    unsigned sum = 0;
    for (unsigned g = 0; g < 7; ++g) sum += search_tables.kraft[bits >> (9 * g) & 511];
    return sum == 128;
}

}  // namespace

bool dynamic_header_at(const uint8_t *in, size_t in_size, uint64_t at) {
    BitReader r{in, in_size, at};
    if (!dynamic_start(r.peek(17))) return false;
    r.take(3);
    const unsigned nlen = 257 + r.take(5), ndist = 1 + r.take(5), ncode = 4 + r.take(4);
    uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) code_lengths[length_order[i]] = uint8_t(r.take(3));
    if (r.short_of_input || !code_set_ok(code_lengths, 19, 7, false)) return false;
    ShortCode code;
    build_short_code(code_lengths, &code);
    uint8_t lengths[286 + 30];
    if (!read_lengths(r, code, lengths, nlen, nlen + ndist)) return false;
    return lengths[256] != 0 && code_set_ok(lengths, nlen, 15, true) &&
           code_set_ok(lengths + nlen, ndist, 15, true);
}

uint64_t next_dynamic_header(const uint8_t *in, size_t in_size, uint64_t from, uint64_t to) {
    for (uint64_t at = from & ~uint64_t(7); at < to; at += 8) {
        // The bit positions of a byte that pass the first test, at once.
        const uint64_t word = load64(in, in_size, size_t(at >> 3));
        unsigned passing = 0;
        for (unsigned shift = 0; shift < 8; ++shift)
            passing |= unsigned(search_tables.start[(word >> shift) & 0x1fff]) << shift;
        if (at < from) passing &= ~0u << (from - at);
        for (; passing != 0; passing &= passing - 1) {
            const uint64_t bit = at + unsigned(__builtin_ctz(passing));
            if (bit >= to) return to;
            const uint64_t lengths =
                load64(in, in_size, size_t((bit + 17) >> 3)) >> ((bit + 17) & 7);
            const unsigned ncode = 4 + unsigned(word >> (bit - at + 13) & 15);
            if (code_lengths_complete(lengths, ncode) && dynamic_header_at(in, in_size, bit))
                return bit;
        }
    }
    return to;
}

}  // namespace zedara
