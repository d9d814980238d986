// SPDX-License-Identifier: Zlib
// A deflate block walker: decodes every symbol only far enough to find where
// each block ends, writing no output.  Codes are looked up in a table
// indexed by the next 11 input bits; longer ones, rare by their nature,
// are decoded bit by bit.
#include "write/deflate_blocks.hpp"

#include <cstring>

namespace zedara {

namespace {

constexpr unsigned max_code_bits = 15;
// Codes up to this long are found by one table lookup; the rare longer ones
// bit by bit through the canonical counts.
constexpr unsigned fast_bits = 11;
constexpr uint32_t fast_size = 1u << fast_bits;

// The input bits, least significant first, at least 56 of them buffered
// after each refill; zeros past the end, counted so that a walk running
// past the data fails.
class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : next_(data), end_(data + size), size_(size) {}

    void refill() {
        if (end_ - next_ >= 8) {
            uint64_t word;
            std::memcpy(&word, next_, 8);
            buf_ |= word << bits_;
            next_ += (63 - bits_) >> 3;
            bits_ |= 56;
            return;
        }
        while (bits_ <= 56) {
            uint64_t byte = 0;
            if (next_ < end_)
                byte = *next_++;
            else
                ++past_end_;
            buf_ |= byte << bits_;
            bits_ += 8;
        }
    }
    uint32_t peek() const { return uint32_t(buf_); }
    void skip(unsigned n) {
        buf_ >>= n;
        bits_ -= n;
    }
    uint32_t take(unsigned n) {
        if (bits_ < n) refill();
        uint32_t v = uint32_t(buf_ & ((uint64_t(1) << n) - 1));
        skip(n);
        return v;
    }
    size_t position() const { return (size_t(next_ - (end_ - size_)) + past_end_) * 8 - bits_; }
    bool overran() const { return position() > size_ * 8; }
    // Moves to a byte boundary past the buffered bits and on by `bytes`.
    bool skip_bytes_aligned(size_t bytes) {
        size_t at = (position() + 7) >> 3;
        if (at + bytes > size_) return false;
        next_ = end_ - size_ + at + bytes;
        buf_ = 0;
        bits_ = 0;
        past_end_ = 0;
        return true;
    }
    void align() { skip(bits_ & 7); }

private:
    const uint8_t *next_;
    const uint8_t *end_;
    size_t size_;
    uint64_t buf_ = 0;
    unsigned bits_ = 0;
    size_t past_end_ = 0;
};

uint32_t reverse_bits(uint32_t code, unsigned length) {
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

struct Huffman {
    uint16_t fast[fast_size];  // symbol | length << 9; 0: a longer code
    uint16_t counts[max_code_bits + 1];
    uint16_t symbols[320];  // by code length, then by symbol
};

// Canonical Huffman codes from code lengths; false when the lengths
// over-subscribe the code space.
bool build_table(const uint8_t *lengths, unsigned count, Huffman &h) {
    std::memset(h.counts, 0, sizeof h.counts);
    for (unsigned s = 0; s < count; ++s) ++h.counts[lengths[s]];
    h.counts[0] = 0;
    int32_t left = 1;
    uint16_t offsets[max_code_bits + 2] = {};
    uint32_t next_code[max_code_bits + 1] = {};
    uint32_t code = 0;
    for (unsigned len = 1; len <= max_code_bits; ++len) {
        left = left * 2 - h.counts[len];
        if (left < 0) return false;
        offsets[len + 1] = uint16_t(offsets[len] + h.counts[len]);
        code = (code + h.counts[len - 1]) << 1;
        next_code[len] = code;
    }
    std::memset(h.fast, 0, sizeof h.fast);
    for (unsigned s = 0; s < count; ++s) {
        unsigned len = lengths[s];
        if (len == 0) continue;
        h.symbols[offsets[len]++] = uint16_t(s);
        uint32_t c = next_code[len]++;
        if (len > fast_bits) continue;
        uint16_t entry = uint16_t(s | (len << 9));
        for (uint32_t i = reverse_bits(c, len); i < fast_size; i += 1u << len) h.fast[i] = entry;
    }
    return true;
}

// Decodes one symbol with at least 15 bits buffered; -1 for a bit pattern
// that is no code.
inline int decode(BitReader &in, const Huffman &h) {
    uint16_t entry = h.fast[in.peek() & (fast_size - 1)];
    if (entry != 0) {
        in.skip(entry >> 9);
        return entry & 0x1FF;
    }
    uint32_t bits = in.peek();
    int32_t code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= max_code_bits; ++len) {
        code |= int32_t((bits >> (len - 1)) & 1u);
        int32_t n = h.counts[len];
        if (code - n < first) {
            in.skip(len);
            return h.symbols[index + (code - first)];
        }
        index += n;
        first = (first + n) << 1;
        code <<= 1;
    }
    return -1;
}

constexpr uint8_t length_extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t distance_extra_bits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Tables {
    Huffman litlen;
    Huffman distance;
};

bool read_fixed_tables(Tables &t) {
    uint8_t lengths[288 + 32];
    for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    for (unsigned s = 0; s < 32; ++s) lengths[288 + s] = 5;
    return build_table(lengths, 288, t.litlen) && build_table(lengths + 288, 32, t.distance);
}

bool read_dynamic_tables(BitReader &in, Tables &t) {
    unsigned hlit = in.take(5) + 257;
    unsigned hdist = in.take(5) + 1;
    unsigned hclen = in.take(4) + 4;
    if (hlit > 286 || hdist > 30) return false;
    uint8_t cl_lengths[19] = {};
    for (unsigned i = 0; i < hclen; ++i) cl_lengths[code_length_order[i]] = uint8_t(in.take(3));
    // The code-length code is decoded through the litlen table's space.
    if (!build_table(cl_lengths, 19, t.litlen)) return false;

    uint8_t lengths[286 + 30] = {};
    unsigned total = hlit + hdist;
    for (unsigned i = 0; i < total;) {
        in.refill();
        int sym = decode(in, t.litlen);
        if (sym < 0 || in.overran()) return false;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        uint8_t value = 0;
        unsigned repeat;
        if (sym == 16) {
            if (i == 0) return false;
            value = lengths[i - 1];
            repeat = 3 + in.take(2);
        } else if (sym == 17) {
            repeat = 3 + in.take(3);
        } else {
            repeat = 11 + in.take(7);
        }
        if (i + repeat > total) return false;
        while (repeat-- != 0) lengths[i++] = value;
    }
    if (lengths[256] == 0) return false;
    return build_table(lengths, hlit, t.litlen) && build_table(lengths + hlit, hdist, t.distance);
}

// Walks the symbols of one Huffman block up to and past its end code.
bool skip_huffman_block(BitReader &in, const Tables &t) {
    for (;;) {
        // one refill covers a length, its extra bits, a distance and its extra bits
        in.refill();
        int sym = decode(in, t.litlen);
        if (sym < 0 || in.overran()) return false;
        if (sym < 256) continue;
        if (sym == 256) return true;
        if (sym > 285) return false;
        in.skip(length_extra_bits[sym - 257]);
        int dist = decode(in, t.distance);
        if (dist < 0 || dist > 29) return false;
        in.skip(distance_extra_bits[dist]);
        if (in.overran()) return false;
    }
}

bool skip_stored_block(BitReader &in) {
    in.align();
    uint32_t len = in.take(16);
    uint32_t nlen = in.take(16);
    if ((len ^ 0xFFFFu) != nlen) return false;
    return in.skip_bytes_aligned(len);
}

}  // namespace

bool find_final_block(const uint8_t *data, size_t size, FinalBlock &out) {
    BitReader in(data, size);
    Tables tables;
    for (;;) {
        size_t header = in.position();
        in.refill();
        uint32_t final_bit = in.take(1);
        uint32_t type = in.take(2);
        bool ok = false;
        switch (type) {
            case 0: ok = skip_stored_block(in); break;
            case 1: ok = read_fixed_tables(tables) && skip_huffman_block(in, tables); break;
            case 2: ok = read_dynamic_tables(in, tables) && skip_huffman_block(in, tables); break;
            default: return false;
        }
        if (!ok || in.overran()) return false;
        if (final_bit) {
            out.header_bit = header;
            out.end_bit = in.position();
            return true;
        }
    }
}

size_t make_stream_continuable(uint8_t *data, size_t size, const FinalBlock &last) {
    data[last.header_bit >> 3] &= uint8_t(~(1u << (last.header_bit & 7)));
    size_t end_byte = (last.end_bit + 7) >> 3;
    unsigned pad = unsigned(end_byte * 8 - last.end_bit);
    // The padding of the last byte must read as zero bits: they begin the
    // stored block's header (not final, type 0).
    if (pad != 0) data[end_byte - 1] &= uint8_t((1u << (8 - pad)) - 1);
    size = end_byte;
    if (pad < 3) data[size++] = 0;  // the header runs into a byte of its own
    static const uint8_t empty_stored[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(data + size, empty_stored, 4);
    return size + 4;
}

}  // namespace zedara
