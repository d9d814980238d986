// SPDX-License-Identifier: Zlib
// Inflate on ISA-L with zlib's outcome on every input: the same bytes
// before the same result and text, the same avail_in where zlib asks for
// input.  zlib decides and ISA-L copies the bulk: ISA-L decodes nothing zlib
// has not accepted, and wherever the two could part zlib decodes.
//
// - zlib decodes the first 32 KiB of output straight into the caller's
//   buffer (before that a distance could reach before the start, which
//   ISA-L checks loosely), noting each block's header bits.  In a block
//   ISA-L may take it then stops at the start of a code and ISA-L starts
//   there: the window kept here as dictionary, the header's bits, then the
//   bits from that code on.
// - ISA-L takes only dynamic blocks whose two codes are complete (zlib
//   refuses every other incomplete set but a lone code, ISA-L takes them):
//   there every code is a valid symbol and, past 32 KiB, every distance is
//   within reach, so ISA-L cannot fail where zlib would not.  Each header is
//   read first by a raw zlib stream, the referee, which gives zlib's verdict
//   and texts.  ISA-L then reads the header's bits alone, as not the last
//   block, and is told it is the last once its tables are built (it builds
//   slower ones for a last block with little input ahead), so that it stops
//   at the block's end and the next header is the referee's again.  Stored
//   and fixed blocks and lone codes stay with the referee.
// - ISA-L decodes a symbol only with the bits for its whole table entry in
//   hand.  When it stops for input with room left, the referee replays the
//   bits ISA-L holds (the block's header, its hold cleared, the window as
//   dictionary) and hands out what zlib would have, or fails as zlib would;
//   ISA-L makes those bytes again when input comes, and they are dropped.
// - ISA-L does not keep its window through the end of a last block, so the
//   last 64 KiB of output are kept here, and ISA-L starts each block on
//   them.  The trailer is checked here against the Adler-32 kept with
//   ISA-L's and zlib's.
// - avail_in: ISA-L reads ahead up to eight bytes into its bit buffer; when
//   it stops on a full output with output still to hand out, or at the end
//   of a block, the whole bytes it holds go back to avail_in, and the
//   caller's last byte is given to it only once the rest is used.  With
//   nothing left to hand out it takes all, as zlib reads on to the next
//   code, so a following call with nothing to give makes no progress.
#include "platform/inflate_isal.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.hpp"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zedara::isal_zlib {
namespace {

// ISA-L's AVX2 and AVX-512 routines return with the upper halves of the
// vector registers still in use (they never clear them); until cleared,
// every SSE instruction the caller runs afterwards waits on them (the row
// kernels of the transformations ran three to four times slower).
#if defined(__x86_64__)
__attribute__((target("avx"))) void clear_upper_halves() { _mm256_zeroupper(); }
void settle_vector_registers() {
    if (cpu_features().avx2) clear_upper_halves();
}
#else
void settle_vector_registers() {}
#endif

// Marks a stream state as one of ours: zlib's state starts with a pointer
// to its z_stream, which is never this value (no user-space address is).
// A value rather than an address, so that the copies of this code in the
// library and in zadore serve each other's streams: the zlib routes may
// switch from one to the other while a stream is open.
constexpr uint64_t stream_tag = 0xA5ED0A7A15A1F00Eull;

enum class Phase : uint8_t { zlib, boundary, header, isal, referee, trailer, done, bad };

// Output after which no distance reaches before the start of the stream.
constexpr uint32_t full_window = 32768;
constexpr uint32_t scratch_size = 65536;
// The output kept for the window: 32 KiB, and what may have been handed
// out ahead of the decoder.
constexpr uint32_t ring_size = 65536;
// A block header is at most 288 bytes; ISA-L may also hold 8 bytes ahead.
constexpr uint32_t header_room = 320;

// Returned by a phase that has handed the stream on to another phase.
constexpr int next_phase = 100;
// A block's first bits: bytes[0] from bit `skip` on, then whole bytes.
struct Header {
    uint8_t bytes[header_room];
    uint32_t n;
    uint8_t skip;
    bool collecting;
};

// What ISA-L needs to know of a block, read from its header.
// A canonical code as counts per length and symbols in code order: the
// header's code of code lengths, and a block's two codes to tell whether
// some bits hold a whole item.
struct Canonical {
    uint16_t count[16];
    uint16_t symbol[288];
};

struct Block {
    bool last;
    bool for_isal;     // dynamic, every code complete, all zlib checks passed
    uint8_t min_bits;  // the shortest literal/length code
    uint32_t bits;     // the header's length
    Canonical lit, dist;
};

struct Stream {
    uint64_t tag;
    z_streamp strm;
    Phase phase;
    bool raw;            // no zlib header and trailer
    int8_t window_bits;  // as given to inflateInit2_
    int8_t wide;         // the window is 32 KiB: 1, smaller: 0, not yet known: -1
    bool fresh;          // no input yet: primed bits start the first header
    int flush;           // the caller's, in this call
    uint64_t primed;     // the bits given by inflatePrime before any input
    uint32_t primed_n;
    bool referee_ready;   // `ref` initialised
    bool ref_windowless;  // the referee was reset at a block of ISA-L's
    Block block;          // the current block
    uint32_t adler;       // of the output before the current owner's block
    uint32_t lacking;     // bytes handed out ahead of the decoder, to drop
    uint8_t trailer[4];
    uint8_t trailer_n;
    uint8_t recent[8];  // the last bytes zlib or the referee took
    uint8_t recent_n;
    uint8_t ref_last;          // the last byte the referee took
    uint32_t feed_n, feed_at;  // the header's bytes the referee has yet to read
    Header hdr;
    z_stream z;    // the stream's start, on zlib
    z_stream ref;  // raw: headers, the blocks ISA-L does not take, replays
    inflate_state isal;
    Bytef *scratch;  // taken at the first hand-over to ISA-L, kept to the end
    Bytef *ring;     // the last output handed out, after scratch
    uint64_t ring_count;
    Bytef *out_mark;  // the caller's output up to here is in the ring
};

Stream *ours(z_streamp strm) {
    if (strm == nullptr || strm->state == nullptr) return nullptr;
    auto *s = reinterpret_cast<Stream *>(strm->state);
    return s->tag == stream_tag ? s : nullptr;
}

voidpf default_alloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void default_free(voidpf, voidpf p) { std::free(p); }

// zlib's texts for what ISA-L reports, should it ever fail in a block zlib
// accepted (it cannot: those blocks hold no invalid code).
struct FaultText {
    int isal_result;
    const char *text;
};
constexpr FaultText fault_texts[] = {
    {ISAL_INVALID_BLOCK, "invalid code lengths set"},
    {ISAL_INVALID_SYMBOL, "invalid literal/length code"},
    {ISAL_INVALID_LOOKBACK, "invalid distance too far back"},
    {ISAL_INCORRECT_CHECKSUM, "incorrect data check"},
    {ISAL_INVALID_WRAPPER, "incorrect header check"},
    {ISAL_UNSUPPORTED_METHOD, "unknown compression method"},
};

int fail(z_streamp strm, Stream *s, const char *text) {
    strm->msg = const_cast<char *>(text);
    s->phase = Phase::bad;
    return Z_DATA_ERROR;
}

uint32_t low_bits(uint64_t v, uint32_t n) {
    return n == 0 ? 0 : uint32_t(v & ((uint64_t(1) << n) - 1));
}

// ISA-L keeps a running Adler-32 with its first sum one less, so that a
// new stream starts at 0; at the end of a last block it is made whole.
uint32_t isal_running_adler(uint32_t adler) {
    uint32_t a = adler & 0xffffu, b = adler & 0xffff0000u;
    return b | (a == 0 ? 65520u : a - 1);
}
uint32_t whole_adler(uint32_t running) {
    uint32_t a = running & 0xffffu, b = running & 0xffff0000u;
    return b | (a == 65520u ? 0u : a + 1);
}

// ---- block headers ----

struct BitReader {
    const uint8_t *p;
    uint32_t n;
    uint32_t pos;
    bool ok;
    uint32_t get(int k) {  // k <= 16
        if (pos + uint32_t(k) > 8 * n) {
            ok = false;
            return 0;
        }
        uint32_t v = 0;
        for (uint32_t i = 0, at = pos / 8; i < 3 && at + i < n; ++i)
            v |= uint32_t(p[at + i]) << (8 * i);
        v = (v >> (pos % 8)) & ((1u << k) - 1);
        pos += uint32_t(k);
        return v;
    }
};

void make_canonical(Canonical &c, const uint8_t *lengths, int n) {
    uint16_t offset[16] = {};
    std::memset(c.count, 0, sizeof c.count);
    for (int i = 0; i < n; ++i) ++c.count[lengths[i]];
    for (int len = 1; len < 15; ++len) offset[len + 1] = uint16_t(offset[len] + c.count[len]);
    for (int i = 0; i < n; ++i)
        if (lengths[i] != 0) c.symbol[offset[lengths[i]]++] = uint16_t(i);
}

// The next symbol of a canonical code, its bits taken one at a time from
// `next_bit` (-1 once they end), or -1 when they end first.  Huffman codes
// go most significant bit first.
template <typename NextBit>
int canonical_symbol(const Canonical &c, NextBit next_bit) {
    int code = 0, first = 0, index = 0;
    for (int len = 1; len <= 15; ++len) {
        const int bit = next_bit();
        if (bit < 0) return -1;
        code |= bit;
        const int count = c.count[len];
        if (code - count < first) return c.symbol[index + (code - first)];
        index += count;
        first = (first + count) << 1;
        code <<= 1;
    }
    return -1;
}

// The symbol whose code starts at bit `pos` of `bits` (`n` of them).
int symbol_in(const Canonical &c, uint64_t bits, uint32_t n, uint32_t &pos) {
    return canonical_symbol(c, [&] { return pos < n ? int((bits >> pos++) & 1u) : -1; });
}

// The symbol whose code comes next in the header.
int symbol_in(const Canonical &c, BitReader &br) {
    return canonical_symbol(c, [&] {
        const uint32_t bit = br.get(1);
        return br.ok ? int(bit) : -1;
    });
}

// Whether the `n` bits hold a whole first item of the block: a literal, the
// end of the block, or a length with its distance.
bool whole_item(const Block &b, uint64_t bits, uint32_t n) {
    static const uint8_t length_extra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                             2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    uint32_t pos = 0;
    const int sym = symbol_in(b.lit, bits, n, pos);
    if (sym < 257) return sym >= 0;
    pos += length_extra[sym - 257];
    if (pos > n) return false;
    const int d = symbol_in(b.dist, bits, n, pos);
    return d >= 0 && pos + uint32_t(d < 4 ? 0 : d / 2 - 1) <= n;
}

// Whether the lengths make a complete code, and the shortest length.
bool complete(const uint8_t *lengths, int n, uint8_t *shortest) {
    int count[16] = {};
    for (int i = 0; i < n; ++i) ++count[lengths[i]];
    int left = 1;
    *shortest = 0;
    for (int len = 1; len <= 15; ++len) {
        left = (left << 1) - count[len];
        if (*shortest == 0 && count[len] != 0) *shortest = uint8_t(len);
    }
    return left == 0;
}

// Reads a block header: whether ISA-L may take the block.  It may when the
// header passes every check zlib makes (symbol counts, repeats, an end of
// block code) and its three codes are complete: zlib then surely accepts
// it.
Block read_block(const Header &h) {
    Block b = {};
    BitReader br = {h.bytes, h.n, h.skip, true};
    b.last = br.get(1) != 0;
    if (br.get(2) != 2) return b;
    const int nlen = int(br.get(5)) + 257, ndist = int(br.get(5)) + 1, ncode = int(br.get(4)) + 4;
    if (nlen > 286 || ndist > 30) return b;
    static const uint8_t order[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
    uint8_t cl[19] = {}, unused = 0;
    for (int i = 0; i < ncode; ++i) cl[order[i]] = uint8_t(br.get(3));
    if (!complete(cl, 19, &unused)) return b;
    Canonical code;
    make_canonical(code, cl, 19);
    uint8_t lengths[320] = {};
    for (int i = 0; i < nlen + ndist && br.ok;) {
        const int sym = symbol_in(code, br);
        if (sym < 0) return b;
        if (sym < 16) {
            lengths[i++] = uint8_t(sym);
            continue;
        }
        if (sym == 16 && i == 0) return b;
        const uint8_t value = sym == 16 ? lengths[i - 1] : 0;
        int repeat = sym == 16   ? 3 + int(br.get(2))
                     : sym == 17 ? 3 + int(br.get(3))
                                 : 11 + int(br.get(7));
        if (i + repeat > nlen + ndist) return b;
        while (repeat-- > 0) lengths[i++] = value;
    }
    uint8_t shortest_dist = 0;
    b.for_isal = br.ok && lengths[256] != 0 && complete(lengths, nlen, &b.min_bits) &&
                 complete(lengths + nlen, ndist, &shortest_dist);
    b.bits = br.pos - h.skip;
    if (b.for_isal) {
        make_canonical(b.lit, lengths, nlen);
        make_canonical(b.dist, lengths + nlen, ndist);
    }
    return b;
}

// A header starts with the `n` bits of `v` (at most 32), as the last ones
// of whole bytes.
void start_header(Header &h, uint64_t v, uint32_t n) {
    h.skip = uint8_t((8 - n % 8) % 8);
    h.n = 0;
    h.collecting = true;
    for (v = low_bits(v, n) << h.skip; 8 * h.n < n + h.skip; v >>= 8) h.bytes[h.n++] = uint8_t(v);
}

void collect(Header &h, const Bytef *in, uint32_t n) {
    if (n > header_room - h.n) n = header_room - h.n;
    if (!h.collecting || n == 0) return;
    std::memcpy(h.bytes + h.n, in, n);
    h.n += n;
}

// ---- the referee ----

// The last bytes zlib or the referee took, for a hand-over to ISA-L.
void remember_input(Stream *s, const Bytef *in, uint32_t n) {
    if (n == 0) return;
    if (n >= 8) {
        std::memcpy(s->recent, in + n - 8, 8);
        s->recent_n = 8;
        return;
    }
    uint32_t keep = 8 - n < s->recent_n ? 8 - n : s->recent_n;
    std::memmove(s->recent, s->recent + s->recent_n - keep, keep);
    std::memcpy(s->recent + keep, in, n);
    s->recent_n = uint8_t(keep + n);
}

bool referee_reset(z_streamp strm, Stream *s) {
    if (!s->referee_ready) {
        std::memset(static_cast<void *>(&s->ref), 0, sizeof s->ref);
        s->ref.zalloc = strm->zalloc;
        s->ref.zfree = strm->zfree;
        s->ref.opaque = strm->opaque;
        if (::inflateInit2(&s->ref, -15) != Z_OK) return false;
        s->referee_ready = true;
        return true;
    }
    return ::inflateReset(&s->ref) == Z_OK;
}

// Where a decoder's next output goes: the scratch buffer while bytes handed
// out ahead of it are dropped, else the caller's buffer.
struct Slot {
    Bytef *at;
    uInt room;
    bool dropping;
};

Slot next_slot(z_streamp strm, const Stream *s) {
    if (s->lacking == 0) return {strm->next_out, strm->avail_out, false};
    return {s->scratch, s->lacking < scratch_size ? s->lacking : scratch_size, true};
}

// The decoder made `out` bytes into `slot`.
void slot_filled(z_streamp strm, Stream *s, const Slot &slot, uInt out) {
    if (slot.dropping) {
        s->lacking -= out;
        return;
    }
    strm->next_out += out;
    strm->avail_out -= out;
}

// One referee call on `in`: output into the caller's buffer after the bytes
// to drop.  Returns zlib's result.
int referee_run(z_streamp strm, Stream *s, const Bytef *in, uInt n, uInt *used, int flush,
                uint32_t *made) {
    z_stream &r = s->ref;
    r.next_in = const_cast<Bytef *>(in);
    r.avail_in = n;
    int ret = Z_OK;
    *made = 0;
    for (int k = 0; k < 2; ++k) {
        const Slot slot = next_slot(strm, s);
        r.next_out = slot.at;
        r.avail_out = slot.room;
        ret = ::inflate(&r, flush);
        *made += slot.room - r.avail_out;
        slot_filled(strm, s, slot, slot.room - r.avail_out);
        if (!slot.dropping || s->lacking != 0 || (ret != Z_OK && ret != Z_BUF_ERROR)) break;
    }
    *used = n - r.avail_in;
    if (*used != 0) s->ref_last = in[*used - 1];
    remember_input(s, in, *used);
    return ret;
}

// ---- the window ----

// The output handed out in this call so far goes into the ring.
void keep_output(z_streamp strm, Stream *s) {
    if (s->ring == nullptr) {
        s->out_mark = strm->next_out;
        return;
    }
    uint64_t n = uint64_t(strm->next_out - s->out_mark);
    const Bytef *from = strm->next_out - (n < ring_size ? n : ring_size);
    s->ring_count += n;
    for (uint64_t at = s->ring_count - uint64_t(strm->next_out - from); from < strm->next_out;) {
        const uint32_t pos = uint32_t(at % ring_size);
        uint32_t k = ring_size - pos;
        if (k > uint32_t(strm->next_out - from)) k = uint32_t(strm->next_out - from);
        std::memcpy(s->ring + pos, from, k);
        from += k;
        at += k;
    }
    s->out_mark = strm->next_out;
}

// The decoder's window: the 32 KiB before the bytes handed out ahead of
// it, as one or two pieces of the ring.
struct Window {
    const Bytef *piece[2];
    uint32_t length[2];
};

Window window_pieces(z_streamp strm, Stream *s) {
    keep_output(strm, s);
    const uint32_t start = uint32_t((s->ring_count - s->lacking - full_window) % ring_size);
    const uint32_t first = ring_size - start < full_window ? ring_size - start : full_window;
    return {{s->ring + start, s->ring}, {first, full_window - first}};
}

// The window in one piece: in the ring, or copied to the scratch buffer.
const Bytef *window(z_streamp strm, Stream *s) {
    const Window w = window_pieces(strm, s);
    if (w.length[1] == 0) return w.piece[0];
    std::memcpy(s->scratch, w.piece[0], w.length[0]);
    std::memcpy(s->scratch + w.length[0], w.piece[1], w.length[1]);
    return s->scratch;
}

// The window as a raw zlib stream's dictionary (zlib appends each piece).
void give_window(z_streamp strm, Stream *s, z_stream &r) {
    const Window w = window_pieces(strm, s);
    for (int i = 0; i < 2; ++i)
        if (w.length[i] != 0) ::inflateSetDictionary(&r, w.piece[i], w.length[i]);
}

// ---- ISA-L ----

// Whole bytes in ISA-L's bit buffer, at most the `taken` it read in this
// call: the last bytes it took, still in the caller's buffer.
uint32_t buffered_bytes(const Stream *s, uint64_t taken) {
    uint64_t k = s->isal.read_in_length > 0 ? uint64_t(s->isal.read_in_length) / 8 : 0;
    return uint32_t(k < taken ? k : taken);
}

void return_input(z_streamp strm, uint32_t k) {
    strm->next_in -= k;
    strm->avail_in += k;
}

// The whole bytes ISA-L holds that the caller gave in this call go back.
void unread_buffered_bytes(z_streamp strm, Stream *s, uint64_t taken) {
    uint32_t k = buffered_bytes(s, taken);
    if (k == 0) return;
    inflate_state &st = s->isal;
    st.read_in_length -= int32_t(8 * k);
    st.read_in = low_bits(st.read_in, uint32_t(st.read_in_length));
    return_input(strm, k);
}

// One ISA-L run on `in`, into the caller's buffer after the bytes to drop.
int isal_run(z_streamp strm, Stream *s, const Bytef *in, uInt n, uInt *used) {
    inflate_state &st = s->isal;
    st.next_in = const_cast<Bytef *>(in);
    st.avail_in = n;
    int r = ISAL_DECOMP_OK;
    for (int k = 0; k < 2; ++k) {
        const Slot slot = next_slot(strm, s);
        st.next_out = slot.at;
        st.avail_out = slot.room;
        r = isal_inflate(&st);
        slot_filled(strm, s, slot, slot.room - st.avail_out);
        if (!slot.dropping || s->lacking != 0 || r < 0 || st.block_state == ISAL_BLOCK_FINISH)
            break;
    }
    *used = n - st.avail_in;
    return r;
}

bool hand_over(z_streamp strm, Stream *s, uint32_t behind, uint32_t adler);

// A header that surely passes zlib's checks and is wholly in hand goes to
// ISA-L at once, without the referee: zlib would take just its bits and
// give nothing.
bool header_to_isal(z_streamp strm, Stream *s) {
    Header &h = s->hdr;
    const uint32_t held = h.n;
    uint32_t more = header_room - held < strm->avail_in ? header_room - held : strm->avail_in;
    if (more != 0) std::memcpy(h.bytes + held, strm->next_in, more);
    h.n = held + more;
    const Block b = read_block(h);
    const uint32_t end = h.skip + b.bits, bytes = (end + 7) / 8;
    h.n = held;
    if (!b.for_isal || s->lacking != 0 || bytes <= held || bytes > held + more) return false;
    more = bytes - held;
    h.n = bytes;
    h.collecting = false;
    remember_input(s, strm->next_in, more);
    s->block = b;
    s->feed_n = s->feed_at = 0;
    if (!hand_over(strm, s, 8 * bytes - end, s->adler)) {
        h.n = held;
        h.collecting = true;
        s->block.for_isal = false;
        return false;
    }
    strm->next_in += more;
    strm->avail_in -= more;
    return true;
}

// A block has ended with `held` bits taken and not read: zlib's data_type
// there, and a stop for Z_BLOCK.
int block_boundary(z_streamp strm, Stream *s, uint32_t held, bool last) {
    strm->data_type = int(held) + (last ? 64 : 0) + 128;
    return s->flush == Z_BLOCK ? Z_OK : next_phase;
}

// After the last block: the trailer's first bytes, those taken already.
int after_last_block(z_streamp strm, Stream *s, const uint8_t *taken, uint32_t n, uint32_t held) {
    s->trailer_n = 0;
    while (!s->raw && n-- != 0 && s->trailer_n < 4) s->trailer[s->trailer_n++] = *taken++;
    s->phase = s->raw ? Phase::done : Phase::trailer;
    return block_boundary(strm, s, held, true);
}

// The end of a block, ISA-L's: the bits it holds begin the next header or
// the trailer.  The whole bytes it took in this call go back to avail_in.
int isal_block_end(z_streamp strm, Stream *s, uint64_t taken) {
    inflate_state &st = s->isal;
    s->adler = st.crc;
    unread_buffered_bytes(strm, s, taken);
    const uint32_t held = uint32_t(st.read_in_length);
    const uint32_t partial = held % 8, whole = held / 8;
    uint8_t rest[8];
    for (uint32_t i = 0; i < whole; ++i) rest[i] = uint8_t(st.read_in >> (partial + 8 * i));
    if (s->block.last) return after_last_block(strm, s, rest, whole, held);
    start_header(s->hdr, st.read_in, partial);
    for (uint32_t i = 0; i < whole; ++i) s->hdr.bytes[s->hdr.n++] = rest[i];
    s->phase = Phase::boundary;
    return block_boundary(strm, s, held, false);
}

// The next block after ISA-L's, on ISA-L when its header allows, else on
// the referee (the bits ISA-L held first).
int run_boundary(z_streamp strm, Stream *s) {
    if (header_to_isal(strm, s)) return next_phase;
    if (!referee_reset(strm, s)) {
        fail(strm, s, "insufficient memory");
        return Z_MEM_ERROR;
    }
    s->ref_windowless = true;
    const Header &h = s->hdr;
    if (h.n != 0) ::inflatePrime(&s->ref, 8 - h.skip, h.bytes[0] >> h.skip);
    s->feed_n = h.n;
    s->feed_at = h.n != 0 ? 1 : 0;
    s->phase = Phase::header;
    return next_phase;
}

int referee_block_end(z_streamp strm, Stream *s, uint64_t v, const uint8_t *extra, uint32_t n);

// ISA-L stopped for input with room left: the referee decodes what the
// bits ISA-L holds give, as zlib would have, and hands it out.
int replay_held_bits(z_streamp strm, Stream *s, uint64_t taken) {
    inflate_state &st = s->isal;
    const uint32_t held = uint32_t(st.read_in_length);
    // Nothing to replay when the bits do not hold a whole first item: zlib
    // would give nothing and wait, as ISA-L does.
    if (st.block_state != ISAL_BLOCK_CODED || held < s->block.min_bits ||
        !whole_item(s->block, st.read_in, held))
        return Z_OK;
    if (!referee_reset(strm, s)) return Z_OK;
    z_stream &r = s->ref;
    const Header &h = s->hdr;
    ::inflatePrime(&r, 8 - h.skip, h.bytes[0] >> h.skip);
    r.next_in = const_cast<Bytef *>(h.bytes + 1);
    r.avail_in = h.n - 1;
    r.next_out = s->scratch;
    r.avail_out = 0;
    if (::inflate(&r, Z_TREES) == Z_DATA_ERROR || !(r.data_type & 256)) return Z_OK;
    ::inflatePrime(&r, -1, 0);
    give_window(strm, s, r);
    const uint32_t partial = held % 8, whole = held / 8;
    if (partial != 0) ::inflatePrime(&r, int(partial), int(low_bits(st.read_in, partial)));
    uint8_t bytes[8];
    uint64_t rest = st.read_in >> partial;
    for (uint32_t i = 0; i < whole; ++i, rest >>= 8) bytes[i] = uint8_t(rest);
    const uint32_t lacking = s->lacking;
    const Bytef *out = strm->next_out;
    uInt used = 0;
    uint32_t made = 0;
    // The referee stops at the block's end, where zlib would for Z_BLOCK.
    const int ret = referee_run(strm, s, bytes, whole, &used, Z_BLOCK, &made);
    const uint32_t unused = whole - used, back = uint32_t(unused < taken ? unused : taken);
    if (ret == Z_DATA_ERROR) {
        // zlib would have stopped there: the bytes after it stay unread.
        return_input(strm, back);
        return fail(strm, s, r.msg);
    }
    if ((r.data_type & 128) && s->lacking == 0) {
        // The block ended in what ISA-L held: the stream goes on from the
        // referee, and the bytes after it stay unread.
        s->adler = uint32_t(::adler32(whole_adler(st.crc), s->scratch, lacking));
        s->adler = uint32_t(::adler32(s->adler, out, uInt(strm->next_out - out)));
        return_input(strm, back);
        const uint32_t rest = (uint32_t(r.data_type) & 63u) + 8 * unused;
        const uint64_t v = held - rest < 64 ? st.read_in >> (held - rest) : 0;
        return referee_block_end(strm, s, v, bytes + used, unused - back);
    }
    s->lacking = lacking > made ? lacking : made;
    strm->data_type = s->block.last ? 64 : 0;
    return Z_OK;
}

// ISA-L stopped on a full output with nothing to hand out.  zlib reads the
// next code there: when it ends the block, it is taken here, with the bytes
// zlib would take for it, so that a stop at the block's end comes in this
// call as with zlib.
bool take_end_code(z_streamp strm, Stream *s, uint64_t *taken) {
    inflate_state &st = s->isal;
    const uint32_t held = uint32_t(st.read_in_length);
    uint64_t bits = st.read_in;
    uint32_t n = held, more = 0;
    while (n < 16 && more < strm->avail_in) {
        bits |= uint64_t(strm->next_in[more++]) << n;
        n += 8;
    }
    uint32_t pos = 0;
    if (st.block_state != ISAL_BLOCK_CODED || symbol_in(s->block.lit, bits, n, pos) != 256)
        return false;
    const uint32_t need = pos > held ? (pos - held + 7) / 8 : 0;
    n = held + 8 * need;  // under 64 when bytes are added
    st.read_in = (need == 0 ? st.read_in : low_bits(bits, n)) >> pos;
    st.read_in_length = int32_t(n - pos);
    strm->next_in += need;
    strm->avail_in -= need;
    *taken += need;
    return true;
}

// Whether ISA-L has decoded output not yet handed out.
bool holds_output(const inflate_state &st) {
    return st.tmp_out_valid > st.tmp_out_processed || st.copy_overflow_length > 0 ||
           st.write_overflow_len > 0;
}

int run_isal(z_streamp strm, Stream *s) {
    inflate_state &st = s->isal;
    uInt used = 0;
    const uInt in0 = strm->avail_in;
    // ISA-L takes all it is given, decoding ahead of a small output window.
    // The caller's last byte waits until the rest is used up with room
    // left, or with nothing more to hand out, so that avail_in is 0 only
    // when the stream needed every byte, as with zlib; one that stops on a
    // full output with more to hand out keeps it.
    int r = isal_run(strm, s, strm->next_in, in0 > 1 ? in0 - 1 : 0, &used);
    strm->next_in += used;
    strm->avail_in -= used;
    if (r >= 0 && st.block_state != ISAL_BLOCK_FINISH && st.avail_in == 0 &&
        (strm->avail_out != 0 || !holds_output(st)) && strm->avail_in != 0) {
        r = isal_run(strm, s, strm->next_in, strm->avail_in, &used);
        strm->next_in += used;
        strm->avail_in -= used;
    }
    uint64_t taken = in0 - strm->avail_in;
    if (r < 0) return fail(strm, s, zlib_text_for(r));
    if (st.block_state == ISAL_BLOCK_FINISH) return isal_block_end(strm, s, taken);
    strm->data_type = s->block.last ? 64 : 0;
    if (strm->avail_out == 0) {
        // zlib reads on to the next code once its output is full: all of
        // the input when nothing is left to hand out.
        if (st.tmp_in_size == 0 && holds_output(st)) {
            unread_buffered_bytes(strm, s, taken);
        } else if (st.tmp_in_size == 0 && s->flush == Z_BLOCK && take_end_code(strm, s, &taken)) {
            return isal_block_end(strm, s, taken);
        }
        return Z_OK;
    }
    return replay_held_bits(strm, s, taken);
}

// Appends `n` bits of the stream, from bit `from` of `p`, to `feed`, whose
// bits `at` counts.
void splice(uint8_t *feed, uint32_t &at, const uint8_t *p, uint32_t from, uint32_t n) {
    while (n != 0) {
        const uint32_t k = n < 8 ? n : 8;
        uint32_t v = p[from / 8] >> (from % 8);
        if (from % 8 + k > 8) v |= uint32_t(p[from / 8 + 1]) << (8 - from % 8);
        v &= (1u << k) - 1;
        if (at % 8 == 0) feed[at / 8] = 0;
        feed[at / 8] = uint8_t(feed[at / 8] | v << (at % 8));
        if (at % 8 + k > 8) feed[at / 8 + 1] = uint8_t(v >> (8 - at % 8));
        from += k;
        at += k;
        n -= k;
    }
}

// zlib (or the referee) stands at the start of a code, `behind` bits back
// from its input: ISA-L starts there, on the window kept here.  It reads
// the block's header first, alone and marked as not the last block (ISA-L
// builds slower tables for a last block with little input ahead), and is
// then told it is the last, so that it stops at its end; then it reads the
// code's bits.  False when it cannot (the stream then stays on zlib).
bool hand_over(z_streamp strm, Stream *s, uint32_t behind, uint32_t adler) {
    const Header &h = s->hdr;
    const uint32_t bytes = (behind + 7) / 8;
    if (bytes > s->recent_n || h.collecting || !s->block.for_isal || s->lacking != 0) return false;
    if (s->scratch == nullptr) {
        // The first time: the ring starts with zlib's window.
        uInt length = 0;
        auto *p = static_cast<Bytef *>(strm->zalloc(strm->opaque, 1, scratch_size + ring_size));
        if (p == nullptr) return false;
        keep_output(strm, s);
        if (::inflateGetDictionary(&s->z, p + scratch_size, &length) != Z_OK ||
            length != full_window) {
            strm->zfree(strm->opaque, p);
            return false;
        }
        s->scratch = p;
        s->ring = p + scratch_size;
        s->ring_count = full_window;
    }
    inflate_state &st = s->isal;
    isal_inflate_reset(&st);
    st.crc_flag = ISAL_ZLIB_NO_HDR;
    if (isal_inflate_set_dict(&st, const_cast<Bytef *>(window(strm, s)), full_window) != COMP_OK)
        return false;
    // The header's bits alone, padded in front to whole bytes.
    uint8_t bits[header_room + 1];
    const uint32_t pad = (8 - s->block.bits % 8) % 8;
    uint32_t at = 0;
    const uint8_t zero = 0;
    splice(bits, at, &zero, 0, pad);
    splice(bits, at, h.bytes, h.skip, s->block.bits);
    bits[0] = uint8_t(bits[0] & ~(1u << pad));  // not the last block, to ISA-L
    st.read_in = bits[0] >> pad;
    st.read_in_length = int32_t(8 - pad);
    st.next_in = bits + 1;
    st.avail_in = at / 8 - 1;
    st.next_out = s->scratch;
    st.avail_out = 0;
    if (isal_inflate(&st) != ISAL_DECOMP_OK || st.block_state != ISAL_BLOCK_CODED ||
        st.read_in_length != 0 || st.avail_in != 0)
        return false;
    st.bfinal = 1;
    // The code's bits, the last of the bytes taken.
    const uint8_t *last = s->recent + s->recent_n - bytes;
    uint64_t v = 0;
    for (uint32_t i = 0; i < bytes; ++i) v |= uint64_t(last[i]) << (8 * i);
    v >>= bytes * 8 - behind;
    // And the bytes after a short header that ISA-L held from before.
    for (uint32_t n = behind; s->feed_at < s->feed_n; n += 8) {
        if (n + 8 > 64) return false;
        v |= uint64_t(h.bytes[s->feed_at++]) << n;
        behind += 8;
    }
    st.read_in = v;
    st.read_in_length = int32_t(behind);
    st.crc = isal_running_adler(adler);
    s->adler = adler;
    s->phase = Phase::isal;
    return true;
}

// ---- the referee's phases ----

// The referee has read a block's end code and holds `v`'s low bits (its
// data_type's count); the `n` bytes at `extra` were taken but not given to
// it.  The next header, or the trailer, begins with them.
int referee_block_end(z_streamp strm, Stream *s, uint64_t v, const uint8_t *extra, uint32_t n) {
    const uint32_t hold = uint32_t(s->ref.data_type) & 63u, held = hold + 8 * n;
    uint8_t copy[header_room];
    std::memcpy(copy, extra, n);  // `extra` may be in the header
    if (s->ref.data_type & 64) return after_last_block(strm, s, copy, n, held);
    Header &h = s->hdr;
    start_header(h, v, hold);
    s->feed_at = h.n;
    std::memcpy(h.bytes + h.n, copy, n);
    h.n += n;
    s->feed_n = h.n;
    s->phase = Phase::header;
    return block_boundary(strm, s, held, false);
}

// The referee on the header's bytes not yet read, then on the caller's
// input (kept while the header is collected).
int referee_step(z_streamp strm, Stream *s, int flush, uint32_t *made) {
    Header &h = s->hdr;
    uInt used = 0;
    int ret = Z_OK;
    *made = 0;
    if (s->feed_at < s->feed_n) {
        ret =
            referee_run(strm, s, h.bytes + s->feed_at, s->feed_n - s->feed_at, &used, flush, made);
        s->feed_at += used;
        strm->data_type = (s->ref.data_type & 127) + 8 * int(s->feed_n - s->feed_at);
        if (s->feed_at < s->feed_n || (ret != Z_OK && ret != Z_BUF_ERROR) ||
            (s->ref.data_type & (128 | 256)))
            return ret;
    }
    const Bytef *in = strm->next_in;
    uint32_t more = 0;
    ret = referee_run(strm, s, in, strm->avail_in, &used, flush, &more);
    *made += more;
    strm->next_in += used;
    strm->avail_in -= used;
    collect(h, in, used);
    strm->data_type = (s->ref.data_type & 127) + 8 * int(s->feed_n - s->feed_at);
    return ret;
}

// A header on the referee; then the block goes to ISA-L or stays.
int run_header(z_streamp strm, Stream *s) {
    z_stream &r = s->ref;
    Header &h = s->hdr;
    uint32_t made = 0;
    const int ret = referee_step(strm, s, Z_TREES, &made);
    if (ret == Z_DATA_ERROR) return fail(strm, s, r.msg);
    if (ret != Z_OK && ret != Z_BUF_ERROR) return ret;
    if (!(r.data_type & 256)) return Z_OK;  // more input wanted
    h.collecting = false;
    s->block = read_block(h);
    if (s->block.for_isal && hand_over(strm, s, uint32_t(r.data_type) & 63u, s->adler))
        return next_phase;
    s->block.for_isal = false;
    if (s->ref_windowless) give_window(strm, s, r);
    s->ref_windowless = false;
    s->phase = Phase::referee;
    return next_phase;
}

// A block ISA-L does not take, on the referee, to its end.
int run_referee(z_streamp strm, Stream *s) {
    z_stream &r = s->ref;
    for (;;) {
        const Bytef *out = strm->next_out;
        const uint32_t lacking = s->lacking;
        uint32_t made = 0;
        const int ret = referee_step(strm, s, Z_BLOCK, &made);
        const uInt gave = uInt(strm->next_out - out);
        // Bytes dropped were handed out ahead and never counted.
        if (lacking != s->lacking)
            s->adler = uint32_t(::adler32(s->adler, s->scratch, lacking - s->lacking));
        s->adler = uint32_t(::adler32(s->adler, out, gave));
        if (ret == Z_DATA_ERROR) return fail(strm, s, r.msg);
        if (ret != Z_OK && ret != Z_BUF_ERROR && ret != Z_STREAM_END) return ret;
        if ((r.data_type & 128) || ret == Z_STREAM_END) break;
        return Z_OK;
    }
    // The end of the block: the bits the referee holds are the last of
    // those it took.
    const uint32_t hold = uint32_t(r.data_type) & 63u;
    uint64_t v = 0;
    for (uint32_t i = 0; i < s->recent_n; ++i) v |= uint64_t(s->recent[i]) << (8 * i);
    v = hold != 0 && hold <= 8u * s->recent_n ? v >> (8u * s->recent_n - hold) : 0;
    return referee_block_end(strm, s, v, s->hdr.bytes + s->feed_at, s->feed_n - s->feed_at);
}

// The Adler-32 after the last block, four bytes, as zlib reads it.
int run_trailer(z_streamp strm, Stream *s) {
    while (s->trailer_n < 4 && strm->avail_in != 0) {
        s->trailer[s->trailer_n++] = *strm->next_in++;
        --strm->avail_in;
    }
    strm->data_type = 64 + 8 * s->trailer_n;
    if (s->trailer_n < 4) return Z_OK;
    strm->data_type = 64;
    const uint32_t want = uint32_t(s->trailer[0]) << 24 | uint32_t(s->trailer[1]) << 16 |
                          uint32_t(s->trailer[2]) << 8 | s->trailer[3];
    strm->adler = s->adler;
    if (want != s->adler) return fail(strm, s, "incorrect data check");
    s->phase = Phase::done;
    return Z_STREAM_END;
}

// ---- the start of a stream, on zlib ----

void to_zlib(z_streamp strm, z_stream &z) {
    z.next_in = strm->next_in;
    z.avail_in = strm->avail_in;
    z.next_out = strm->next_out;
    z.avail_out = strm->avail_out;
}

void from_zlib(z_streamp strm, const z_stream &z) {
    strm->next_in = z.next_in;
    strm->avail_in = z.avail_in;
    strm->next_out = z.next_out;
    strm->avail_out = z.avail_out;
    strm->msg = z.msg;
    strm->data_type = z.data_type;
    const Stream *s = reinterpret_cast<const Stream *>(strm->state);
    if (!s->raw) strm->adler = z.adler;  // zlib leaves it alone on a raw stream
}

// A window under 32 KiB: zlib accepts a distance reaching past it into the
// output of the same call, so the stream's calls must be the caller's own.
int zlib_alone(z_streamp strm, Stream *s) {
    to_zlib(strm, s->z);
    const int r = ::inflate(&s->z, s->flush);
    from_zlib(strm, s->z);
    return r;
}

int run_zlib(z_streamp strm, Stream *s) {
    z_stream &z = s->z;
    // A zlib header gives the window in its first byte.
    if (s->wide < 0 && strm->avail_in != 0) s->wide = (strm->next_in[0] >> 4) == 7;
    if (s->wide <= 0) return zlib_alone(strm, s);
    if (s->fresh && s->raw) start_header(s->hdr, s->primed, s->primed_n);
    s->fresh = false;
    for (;;) {
        to_zlib(strm, z);
        const uInt room = z.avail_out;
        uLong limit = ~uLong(0);
        uInt window_now = 0;  // a preset dictionary and the output so far
        ::inflateGetDictionary(&z, Z_NULL, &window_now);
        if (window_now < full_window) {
            limit = full_window - window_now;
        } else if (s->block.for_isal && !s->hdr.collecting) {
            // ISA-L may take over at the start of a code: zlib has handed
            // out nothing of it (else one byte more, until it has).
            const long mark = ::inflateMark(&z);
            const long back = mark < 0 ? 0 : mark >> 16;
            if ((mark & 0xffff) == 0 &&
                hand_over(strm, s, uint32_t(back) + (uint32_t(z.data_type) & 63u),
                          uint32_t(z.adler)))
                return next_phase;
            limit = 1;
        }
        if (z.avail_out > limit) z.avail_out = uInt(limit);
        const Bytef *in = z.next_in;
        const uInt out0 = z.avail_out;
        int r = ::inflate(&z, Z_TREES);
        const uInt made = out0 - z.avail_out, took = uInt(z.next_in - in);
        collect(s->hdr, in, took);
        remember_input(s, in, took);
        from_zlib(strm, z);
        strm->avail_out = room - made;
        if (r == Z_STREAM_END) s->phase = Phase::done;
        if (r != Z_OK && r != Z_BUF_ERROR) return r;
        const uint32_t hold = uint32_t(z.data_type) & 63u;
        if (z.data_type & 128) {
            // A block starts: its header is kept for ISA-L.
            const bool known = hold == 0 || (hold < 8 && s->recent_n != 0);
            start_header(s->hdr, known && hold != 0 ? s->recent[s->recent_n - 1] >> (8 - hold) : 0,
                         known ? hold : 0);
            s->hdr.collecting = known;
            s->block.for_isal = false;
            if (s->flush == Z_BLOCK) return Z_OK;
            continue;
        }
        if (z.data_type & 256) {
            if (s->hdr.collecting) s->block = read_block(s->hdr);
            s->hdr.collecting = false;
            continue;
        }
        // Stopped by the limit with room left: on.  Else zlib wants input
        // or the caller's room is full.
        if (out0 != 0 && made == out0 && strm->avail_out != 0) continue;
        return Z_OK;
    }
}

}  // namespace

bool suits_cpu() { return cpu_has_clmul(); }

bool on_isal_alone(z_streamp strm) {
    const Stream *s = ours(strm);
    return s != nullptr && s->phase == Phase::isal;
}

const char *zlib_text_for(int isal_result) {
    for (const FaultText &f : fault_texts)
        if (f.isal_result == isal_result) return f.text;
    return "invalid code lengths set";
}

int inflateInit_(z_streamp strm, const char *version, int stream_size) {
    return isal_zlib::inflateInit2_(strm, MAX_WBITS, version, stream_size);
}

int inflateInit2_(z_streamp strm, int windowBits, const char *version, int stream_size) {
    // gzip and automatic headers are zlib's alone.
    if (!suits_cpu() || windowBits > MAX_WBITS)
        return ::inflateInit2_(strm, windowBits, version, stream_size);
    if (version == Z_NULL || version[0] != ZLIB_VERSION[0] || stream_size != int(sizeof(z_stream)))
        return Z_VERSION_ERROR;
    if (strm == Z_NULL) return Z_STREAM_ERROR;
    strm->msg = Z_NULL;
    if (strm->zalloc == Z_NULL) {
        strm->zalloc = default_alloc;
        strm->opaque = Z_NULL;
    }
    if (strm->zfree == Z_NULL) strm->zfree = default_free;
    auto *s = static_cast<Stream *>(strm->zalloc(strm->opaque, 1, sizeof(Stream)));
    if (s == nullptr) return Z_MEM_ERROR;
    std::memset(static_cast<void *>(s), 0, sizeof *s);
    s->z.zalloc = strm->zalloc;
    s->z.zfree = strm->zfree;
    s->z.opaque = strm->opaque;
    int r = ::inflateInit2_(&s->z, windowBits, version, stream_size);
    if (r != Z_OK) {
        strm->zfree(strm->opaque, s);
        return r;
    }
    s->raw = windowBits < 0;
    s->window_bits = int8_t(windowBits);
    s->tag = stream_tag;
    s->strm = strm;
    isal_inflate_init(&s->isal);
    strm->state = reinterpret_cast<internal_state *>(s);
    return isal_zlib::inflateReset(strm);
}

int inflateReset(z_streamp strm) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateReset(strm);
    ::inflateReset(&s->z);
    s->phase = Phase::zlib;
    s->wide = s->raw ? int8_t(s->window_bits == -MAX_WBITS) : -1;
    s->fresh = true;
    s->primed = s->primed_n = 0;
    s->block = Block{};
    s->hdr.collecting = false;
    s->recent_n = 0;
    s->lacking = 0;
    s->feed_n = s->feed_at = 0;
    s->ref_windowless = false;
    s->ring_count = 0;
    strm->total_in = strm->total_out = 0;
    strm->msg = Z_NULL;
    if (!s->raw) strm->adler = 1;
    return Z_OK;
}

int inflateEnd(z_streamp strm) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateEnd(strm);
    ::inflateEnd(&s->z);
    if (s->referee_ready) ::inflateEnd(&s->ref);
    if (s->scratch != nullptr) strm->zfree(strm->opaque, s->scratch);
    strm->zfree(strm->opaque, s);
    strm->state = Z_NULL;
    return Z_OK;
}

int inflate(z_streamp strm, int flush) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflate(strm, flush);
    if (strm->next_out == Z_NULL || (strm->next_in == Z_NULL && strm->avail_in != 0))
        return Z_STREAM_ERROR;
    uInt in0 = strm->avail_in, out0 = strm->avail_out;
    s->out_mark = strm->next_out;
    s->flush = flush;
    int ret = next_phase;
    while (ret == next_phase) {
        switch (s->phase) {
            case Phase::zlib: ret = run_zlib(strm, s); break;
            case Phase::boundary: ret = run_boundary(strm, s); break;
            case Phase::header: ret = run_header(strm, s); break;
            case Phase::isal: ret = run_isal(strm, s); break;
            case Phase::referee: ret = run_referee(strm, s); break;
            case Phase::trailer: ret = run_trailer(strm, s); break;
            case Phase::done:
                strm->data_type = 64;
                ret = Z_STREAM_END;
                break;
            case Phase::bad: ret = Z_DATA_ERROR; break;
        }
    }
    keep_output(strm, s);
    settle_vector_registers();
    uLong in = uLong(in0) - strm->avail_in, out = uLong(out0) - strm->avail_out;
    strm->total_in += in;
    strm->total_out += out;
    if (((in == 0 && out == 0) || flush == Z_FINISH) && ret == Z_OK) ret = Z_BUF_ERROR;
    return ret;
}

int inflateSetDictionary(z_streamp strm, const Bytef *dictionary, uInt length) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateSetDictionary(strm, dictionary, length);
    if (s->phase != Phase::zlib) return Z_STREAM_ERROR;
    int r = ::inflateSetDictionary(&s->z, dictionary, length);
    if (!s->raw) strm->adler = s->z.adler;
    return r;
}

int inflateCopy(z_streamp dest, z_streamp source) {
    Stream *s = ours(source);
    if (s == nullptr) return ::inflateCopy(dest, source);
    if (dest == Z_NULL) return Z_STREAM_ERROR;
    auto *copy = static_cast<Stream *>(source->zalloc(source->opaque, 1, sizeof(Stream)));
    if (copy == nullptr) return Z_MEM_ERROR;
    std::memcpy(static_cast<void *>(copy), s, sizeof(Stream));
    if (s->scratch != nullptr) {
        copy->scratch =
            static_cast<Bytef *>(source->zalloc(source->opaque, 1, scratch_size + ring_size));
        copy->ring = copy->scratch == nullptr ? nullptr : copy->scratch + scratch_size;
    }
    bool ok = (copy->scratch != nullptr || s->scratch == nullptr) &&
              ::inflateCopy(&copy->z, &s->z) == Z_OK;
    if (ok && s->referee_ready && ::inflateCopy(&copy->ref, &s->ref) != Z_OK) {
        ::inflateEnd(&copy->z);
        ok = false;
    }
    if (!ok) {
        if (copy->scratch != nullptr) source->zfree(source->opaque, copy->scratch);
        source->zfree(source->opaque, copy);
        return Z_MEM_ERROR;
    }
    if (s->scratch != nullptr) std::memcpy(copy->scratch, s->scratch, scratch_size + ring_size);
    std::memcpy(dest, source, sizeof(z_stream));
    copy->strm = dest;
    dest->state = reinterpret_cast<internal_state *>(copy);
    return Z_OK;
}

// Bit-level repositioning and gzip headers belong to zlib: while the stream
// is still on zlib they go to it, afterwards ISA-L has no counterpart.
int inflateSync(z_streamp strm) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateSync(strm);
    if (s->phase != Phase::zlib) return Z_STREAM_ERROR;
    to_zlib(strm, s->z);
    int r = ::inflateSync(&s->z);
    from_zlib(strm, s->z);
    return r;
}
// Bits primed before a raw stream's first byte begin its first header;
// anywhere else the stream stays on zlib.
int inflatePrime(z_streamp strm, int bits, int value) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflatePrime(strm, bits, value);
    if (s->phase != Phase::zlib) return Z_STREAM_ERROR;
    const int r = ::inflatePrime(&s->z, bits, value);
    if (r != Z_OK) return r;
    if (!s->fresh || !s->raw) {
        s->wide = 0;
    } else if (bits < 0) {
        s->primed = s->primed_n = 0;
    } else {
        s->primed |= low_bits(uint32_t(value), uint32_t(bits)) << s->primed_n;
        s->primed_n += uint32_t(bits);
    }
    return Z_OK;
}
int inflateGetHeader(z_streamp strm, gz_headerp head) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateGetHeader(strm, head);
    return s->phase == Phase::zlib ? ::inflateGetHeader(&s->z, head) : Z_STREAM_ERROR;
}

uLong crc32(uLong crc, const Bytef *buf, uInt len) {
    if (buf == Z_NULL) return 0;
    if (!suits_cpu()) return ::crc32(crc, buf, len);
    const uLong result = crc32_gzip_refl(uint32_t(crc), buf, len);
    settle_vector_registers();
    return result;
}

}  // namespace zedara::isal_zlib
