// A deflate block walker: decodes every symbol only far enough to find where
// each block ends, writing no output.  Codes are looked up in tables indexed
// by the next 15 input bits, the longest a deflate code can be.
#include "write/deflate_blocks.hpp"

#include <cstring>

namespace zedara {

namespace {

constexpr unsigned max_code_bits = 15;
constexpr uint32_t table_size = 1u << max_code_bits;

// entry: symbol in the low 9 bits, code length above; 0 marks "no code".
using CodeTable = uint16_t[table_size];

class BitReader {
public:
    BitReader(const uint8_t *data, size_t size) : data_(data), size_(size) {}

    // The next 32 bits from the current position (zeros past the end).
    uint32_t peek() const {
        size_t byte = pos_ >> 3;
        uint64_t word = 0;
        if (byte + 8 <= size_) {
            std::memcpy(&word, data_ + byte, 8);
        } else if (byte < size_) {
            std::memcpy(&word, data_ + byte, size_ - byte);
        }
        return uint32_t(word >> (pos_ & 7));
    }
    uint32_t take(unsigned n) {
        uint32_t v = n == 0 ? 0 : peek() & ((1u << n) - 1);
        pos_ += n;
        return v;
    }
    void skip(unsigned n) { pos_ += n; }
    void align() { pos_ = (pos_ + 7) & ~size_t(7); }
    size_t position() const { return pos_; }
    void seek(size_t bit) { pos_ = bit; }
    bool overran() const { return pos_ > size_ * 8; }

private:
    const uint8_t *data_;
    size_t size_;
    size_t pos_ = 0;
};

uint32_t reverse_bits(uint32_t code, unsigned length) {
    uint32_t r = 0;
    for (unsigned i = 0; i < length; ++i) r |= ((code >> i) & 1u) << (length - 1 - i);
    return r;
}

// Canonical Huffman codes from code lengths; false when the lengths
// over-subscribe the code space.  Unused slots stay 0.
bool build_table(const uint8_t *lengths, unsigned count, CodeTable &table) {
    uint16_t per_length[max_code_bits + 1] = {};
    for (unsigned s = 0; s < count; ++s) ++per_length[lengths[s]];
    per_length[0] = 0;
    uint32_t next_code[max_code_bits + 2] = {};
    uint32_t code = 0;
    int32_t left = 1;
    for (unsigned len = 1; len <= max_code_bits; ++len) {
        left = left * 2 - per_length[len];
        if (left < 0) return false;
        code = (code + per_length[len - 1]) << 1;
        next_code[len] = code;
    }
    std::memset(table, 0, sizeof(CodeTable));
    for (unsigned s = 0; s < count; ++s) {
        unsigned len = lengths[s];
        if (len == 0) continue;
        uint32_t index = reverse_bits(next_code[len]++, len);
        uint16_t entry = uint16_t(s | (len << 9));
        for (uint32_t i = index; i < table_size; i += 1u << len) table[i] = entry;
    }
    return true;
}

// Decodes one symbol; -1 for a bit pattern that is no code.
inline int decode(BitReader &in, const CodeTable &table) {
    uint16_t entry = table[in.peek() & (table_size - 1)];
    if (entry == 0) return -1;
    in.skip(entry >> 9);
    return entry & 0x1FF;
}

constexpr uint8_t length_extra_bits[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr uint8_t distance_extra_bits[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr uint8_t code_length_order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                           11, 4,  12, 3, 13, 2, 14, 1, 15};

struct Tables {
    CodeTable litlen;
    CodeTable distance;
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
        int sym = decode(in, t.litlen);
        if (sym < 0 || in.overran()) return false;
        if (sym < 256) continue;
        if (sym == 256) return true;
        if (sym > 285) return false;
        in.skip(length_extra_bits[sym - 257]);
        int dist = decode(in, t.distance);
        if (dist < 0 || dist > 29) return false;
        in.skip(distance_extra_bits[dist]);
    }
}

bool skip_stored_block(BitReader &in, size_t size) {
    in.align();
    uint32_t len = in.take(16);
    uint32_t nlen = in.take(16);
    if ((len ^ 0xFFFFu) != nlen) return false;
    size_t end = in.position() + size_t(len) * 8;
    if (end > size * 8) return false;
    in.seek(end);
    return true;
}

}  // namespace

bool find_final_block(const uint8_t *data, size_t size, FinalBlock &out) {
    BitReader in(data, size);
    Tables tables;
    for (;;) {
        size_t header = in.position();
        uint32_t final_bit = in.take(1);
        uint32_t type = in.take(2);
        bool ok = false;
        switch (type) {
            case 0: ok = skip_stored_block(in, size); break;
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
