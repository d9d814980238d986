// SPDX-License-Identifier: Zlib
// Inflate on ISA-L with zlib's contract.  ISA-L checks a distance against
// the start of the output loosely and would copy bytes from before it where
// zlib reports "invalid distance too far back".  So zlib reads the header
// and decodes the first 32 KiB of output into the caller's buffer, exactly
// as zlib alone would (output, input taken, results, texts), while ISA-L
// follows in a scratch buffer on the very bytes zlib took, with 32 KiB of
// zeros as its dictionary: no distance it meets there can reach outside
// memory it owns, and what it makes of a stream zlib refuses is never seen.
// Past 32 KiB no distance can reach before the start, and ISA-L goes on from
// where it stands, mid-block: first what it decoded beyond zlib's last byte,
// or it skips what it still lacks of zlib's output.  A stream with a preset
// dictionary, or one ISA-L fails to follow, stays on zlib until a block
// boundary past 32 KiB and moves to ISA-L there with zlib's window.
// ISA-L reads up to eight bytes ahead into its bit buffer; the whole bytes
// still there when the stream ends were never part of it and go back to
// avail_in.  zlib takes input only as its output needs it, so callers take
// avail_in == 0 for "the stream wants more input": whenever ISA-L stops on a
// full output, the bytes it buffered are returned unread, and the caller's
// last byte is given to ISA-L only once the rest is used up with room left.
// ISA-L also decodes ahead of a small output window; a fault it meets there
// waits until the output before it has been handed out, as zlib's would.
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
constexpr uint64_t stream_tag = 0xA5ED0A7A15A1F00Dull;

enum class Phase : uint8_t { zlib, shadow, body, done, bad };

// Output after which no distance reaches before the start of the stream.
constexpr uLong full_window = 32768;

// ISA-L's output while it follows zlib: zlib's first 32 KiB and what ISA-L
// decodes from the bits zlib holds unused (at most 64 bits of symbols, each
// at most 258 bytes, and the rest of one match), well under 64 KiB.
constexpr uint32_t scratch_size = 65536;

struct Stream {
    uint64_t tag;
    z_streamp strm;
    Phase phase;
    bool zlib_only;     // no shadow for this stream: stay on zlib to a boundary
    bool following;     // ISA-L set up behind zlib
    int fault;          // ISA-L's fault, held until the output before it is out
    uint32_t followed;  // ISA-L's output so far, while it follows zlib
    uint32_t ahead;     // ISA-L's bytes past zlib's, from scratch[full_window]
    uint32_t ahead_at;
    uint32_t lacking;  // zlib's bytes ISA-L has yet to make, to be skipped
    z_stream z;        // the stream's start, on zlib
    inflate_state isal;
    Bytef *scratch;  // taken when the shadow starts, kept to the end
};

Stream *ours(z_streamp strm) {
    if (strm == nullptr || strm->state == nullptr) return nullptr;
    auto *s = reinterpret_cast<Stream *>(strm->state);
    return s->tag == stream_tag ? s : nullptr;
}

voidpf default_alloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void default_free(voidpf, voidpf p) { std::free(p); }

// zlib's texts, keyed by the ISA-L result that reports the fault.  ISA-L
// folds several of zlib's faults into one result: a block header it cannot
// use (zlib tells apart the block type, stored lengths, symbol counts and
// each code set) and a code with no symbol (literal/length or distance);
// those take the text of the fault a damaged PNG stream shows most.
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

void start_over(Stream *s) {
    isal_inflate_reset(&s->isal);
    s->isal.crc_flag = ISAL_ZLIB_NO_HDR_VER;
    s->phase = Phase::zlib;
    s->fault = 0;
    s->following = false;
    s->followed = s->ahead = s->ahead_at = s->lacking = 0;
}

int fail(z_streamp strm, Stream *s, const char *text) {
    strm->msg = const_cast<char *>(text);
    s->phase = Phase::bad;
    return Z_DATA_ERROR;
}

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

// The output is full: the whole bytes in ISA-L's bit buffer go back to the
// caller unread.  So avail_in is 0 only when the stream wants more input, as
// with zlib (the end of the stream may lie among those bytes), and the bytes
// after the end are all read in the call that finds the end.
void unread_buffered_bytes(z_streamp strm, Stream *s, uint64_t taken) {
    uint32_t k = buffered_bytes(s, taken);
    if (k == 0) return;
    inflate_state &st = s->isal;
    st.read_in_length -= int32_t(8 * k);
    st.read_in = st.read_in_length > 0 ? st.read_in & ((uint64_t(1) << st.read_in_length) - 1) : 0;
    return_input(strm, k);
}

// ISA-L decodes ahead of a small output window into its own buffer and
// reports a fault it finds there at once; zlib hands out every byte before
// the fault first.  So do we: the fault waits until that buffer is empty.
int drain_before_fault(z_streamp strm, Stream *s) {
    inflate_state &st = s->isal;
    uint32_t pending = st.tmp_out_valid > st.tmp_out_processed
                           ? uint32_t(st.tmp_out_valid - st.tmp_out_processed)
                           : 0;
    uint32_t n = pending < strm->avail_out ? pending : strm->avail_out;
    if (n != 0) {
        std::memcpy(strm->next_out, st.tmp_out_buffer + st.tmp_out_processed, n);
        strm->next_out += n;
        strm->avail_out -= n;
        st.tmp_out_processed += int32_t(n);
    }
    if (n < pending) return Z_OK;
    return fail(strm, s, zlib_text_for(s->fault));
}

// One run of ISA-L over the first `n` bytes of the caller's input.
int isal_pass(z_streamp strm, Stream *s, uint32_t n) {
    inflate_state &st = s->isal;
    st.next_in = strm->next_in;
    st.avail_in = n;
    st.next_out = strm->next_out;
    st.avail_out = strm->avail_out;
    int r = isal_inflate(&st);
    strm->avail_in -= n - st.avail_in;
    strm->next_in = st.next_in;
    strm->next_out = st.next_out;
    strm->avail_out = st.avail_out;
    return r;
}

int isal_step(z_streamp strm, Stream *s) {
    if (s->fault != 0) return drain_before_fault(strm, s);
    inflate_state &st = s->isal;
    const uInt in0 = strm->avail_in;
    // ISA-L takes all it is given, decoding ahead of a small output window.
    // The caller's last byte waits until the rest is used up with room
    // left, so that avail_in is 0 only when the stream needed every byte,
    // as with zlib; one that stops on a full output keeps it.
    int r = isal_pass(strm, s, in0 > 1 ? in0 - 1 : 0);
    if (r >= 0 && st.block_state != ISAL_BLOCK_FINISH && st.avail_in == 0 && strm->avail_out != 0 &&
        strm->avail_in != 0)
        r = isal_pass(strm, s, strm->avail_in);
    uint64_t taken = in0 - strm->avail_in;
    if (r < 0) {
        if (r == ISAL_INCORRECT_CHECKSUM) strm->adler = st.crc;
        s->fault = r;
        return drain_before_fault(strm, s);
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
        // What ISA-L read past the trailer was never part of the stream.
        return_input(strm, buffered_bytes(s, taken));
        strm->adler = st.crc;
        s->phase = Phase::done;
        return Z_STREAM_END;
    }
    if (st.avail_out == 0 && st.tmp_in_size == 0) unread_buffered_bytes(strm, s, taken);
    return Z_OK;
}

// Just after the shadow: ISA-L's bytes past zlib's go out first; zlib's
// bytes ISA-L has not made yet are made into the scratch buffer and dropped.
int run_body(z_streamp strm, Stream *s) {
    if (s->ahead != 0) {
        uint32_t n = s->ahead < strm->avail_out ? s->ahead : strm->avail_out;
        std::memcpy(strm->next_out, s->scratch + s->ahead_at, n);
        strm->next_out += n;
        strm->avail_out -= n;
        s->ahead -= n;
        s->ahead_at += n;
        if (s->ahead != 0) return Z_OK;
    }
    if (s->lacking != 0) {
        Bytef *out = strm->next_out;
        const uInt room = strm->avail_out;
        strm->next_out = s->scratch;
        strm->avail_out = s->lacking;
        int r = isal_step(strm, s);
        s->lacking = strm->avail_out;
        strm->next_out = out;
        strm->avail_out = room;
        if (r != Z_OK || s->lacking != 0) return r;
    }
    return isal_step(strm, s);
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
    strm->adler = z.adler;
    strm->data_type = z.data_type;
}

// ISA-L keeps a running Adler-32 with its first sum one less, so that a
// new stream starts at 0.
uint32_t isal_running_adler(uLong adler) {
    uint32_t a = uint32_t(adler) & 0xffffu, b = uint32_t(adler) & 0xffff0000u;
    return b | (a == 0 ? 65520u : a - 1);
}

// At a block boundary of zlib's stream, `consumed` bytes taken by the last
// zlib call: ISA-L goes on from there when it can.
bool hand_over(z_streamp strm, Stream *s, uint32_t consumed) {
    z_stream &z = s->z;
    const uint32_t unused = uint32_t(z.data_type) & 63u;
    const uint32_t bytes = (unused + 7) / 8;
    if (bytes > consumed || bytes > 8) return false;
    auto *window = static_cast<Bytef *>(strm->zalloc(strm->opaque, 1, full_window));
    if (window == nullptr) return false;
    uInt length = 0;
    bool ok = ::inflateGetDictionary(&z, window, &length) == Z_OK;
    inflate_state &st = s->isal;
    start_over(s);
    ok = ok && isal_inflate_set_dict(&st, window, length) == COMP_OK;
    strm->zfree(strm->opaque, window);
    if (!ok) {
        start_over(s);
        return false;
    }
    // The bits zlib holds are the high ones of the bytes it took last.
    uint64_t held = 0;
    for (uint32_t i = 0; i < bytes; ++i)
        held |= uint64_t(z.next_in[-1 - int(i)]) << (8 * (bytes - 1 - i));
    st.read_in = unused != 0 ? held >> (8 * bytes - unused) : 0;
    st.read_in_length = int32_t(unused);
    st.crc = isal_running_adler(z.adler);
    s->phase = Phase::body;
    return true;
}

// ---- the first 32 KiB on zlib, ISA-L following ----

// ISA-L starts on the first block with 32 KiB of zeros before it, once zlib
// has taken some of it and not come to the end: a stream zlib ends in the
// call that starts it costs ISA-L nothing.
bool set_up_follower(z_streamp strm, Stream *s) {
    if (s->scratch == nullptr)
        s->scratch = static_cast<Bytef *>(strm->zalloc(strm->opaque, 1, scratch_size));
    if (s->scratch == nullptr) return false;
    static const uint8_t zeros[full_window] = {};
    start_over(s);
    // ISA-L only reads the dictionary.
    if (isal_inflate_set_dict(&s->isal, const_cast<uint8_t *>(zeros), full_window) != COMP_OK) {
        start_over(s);
        return false;
    }
    s->isal.crc = isal_running_adler(1);
    s->phase = Phase::shadow;
    s->following = true;
    return true;
}

// ISA-L decodes the `n` bytes zlib took, all of them, into the scratch
// buffer.  False when it cannot follow: a fault or the end of the stream
// (zlib's own outcome is then the one to give), or no room.
bool follow(z_streamp strm, Stream *s, const Bytef *in, uInt n) {
    if (n == 0) return true;
    if (!s->following && !set_up_follower(strm, s)) return false;
    inflate_state &st = s->isal;
    st.next_in = const_cast<uint8_t *>(in);
    st.avail_in = n;
    for (;;) {
        st.next_out = s->scratch + s->followed;
        st.avail_out = scratch_size - s->followed;
        const uint32_t room = st.avail_out;
        int r = isal_inflate(&st);
        s->followed += room - st.avail_out;
        if (r < 0 || st.block_state == ISAL_BLOCK_FINISH) return false;
        if (st.avail_in == 0) return true;
        if (st.avail_out == room) return false;
    }
}

// Back to zlib alone, for the rest of the stream or to a block boundary.
void drop_shadow(Stream *s) {
    if (s->following) start_over(s);
    s->phase = Phase::zlib;
    s->zlib_only = true;
}

// Whether the stream is (now) on zlib alone, for the calls only zlib has.
bool on_zlib(Stream *s) {
    if (s->phase == Phase::shadow) drop_shadow(s);
    return s->phase == Phase::zlib;
}

int run_shadow(z_streamp strm, Stream *s) {
    z_stream &z = s->z;
    const Bytef *in = strm->next_in;
    const uInt room = strm->avail_out;
    to_zlib(strm, z);
    // zlib stops at 32 KiB exactly; ISA-L takes over from there.
    const uLong left = full_window - z.total_out;
    if (z.avail_out > left) z.avail_out = uInt(left);
    const uInt out0 = z.avail_out;
    int r = ::inflate(&z, Z_NO_FLUSH);
    const uInt made = out0 - z.avail_out;
    from_zlib(strm, z);
    strm->avail_out = room - made;
    if (r != Z_OK && r != Z_BUF_ERROR) {
        // zlib's end or fault: its outcome, exactly; it serves what follows.
        drop_shadow(s);
        if (r == Z_STREAM_END) s->phase = Phase::done;
        return r;
    }
    if (!follow(strm, s, in, uInt(z.next_in - in))) {
        drop_shadow(s);
        return Z_OK;
    }
    if (z.total_out < full_window) return Z_OK;
    if (s->followed >= full_window) {
        s->ahead_at = uint32_t(full_window);
        s->ahead = s->followed - uint32_t(full_window);
    } else {
        s->lacking = uint32_t(full_window) - s->followed;
    }
    s->phase = Phase::body;
    return strm->avail_out != 0 ? run_body(strm, s) : Z_OK;
}

int run_zlib(z_streamp strm, Stream *s) {
    z_stream &z = s->z;
    for (bool stalled = false;;) {
        to_zlib(strm, z);
        const uInt in0 = z.avail_in, out0 = z.avail_out;
        // Z_BLOCK: back at every block boundary, where ISA-L may take over.
        int r = ::inflate(&z, Z_BLOCK);
        from_zlib(strm, z);
        if (r == Z_STREAM_END) s->phase = Phase::done;
        if (r != Z_OK && r != Z_BUF_ERROR) return r;
        // Anywhere else zlib stopped for want of input or room.
        if (!(z.data_type & 128)) return Z_OK;
        // Just after a two-byte header: no dictionary, nothing decoded yet.
        if (!s->zlib_only && z.total_in == 2 && z.total_out == 0 && z.data_type == 128) {
            s->phase = Phase::shadow;
            return run_shadow(strm, s);
        }
        const bool moved = z.avail_in != in0 || z.avail_out != out0;
        if (!moved && stalled) return Z_OK;
        stalled = !moved;
        const bool last_block = (z.data_type & 64) != 0;
        if (!last_block && z.avail_out != 0 && z.total_out >= full_window &&
            hand_over(strm, s, in0 - z.avail_in))
            return run_body(strm, s);
        // Not asked to stop there, zlib goes on past a boundary, a full
        // output or not; so does a second call.
    }
}

}  // namespace

bool suits_cpu() { return cpu_has_clmul(); }

bool on_isal_alone(z_streamp strm) {
    const Stream *s = ours(strm);
    return s != nullptr && s->phase == Phase::body;
}

const char *zlib_text_for(int isal_result) {
    for (const FaultText &f : fault_texts)
        if (f.isal_result == isal_result) return f.text;
    return "invalid code lengths set";
}

int inflateInit_(z_streamp strm, const char *version, int stream_size) {
    if (!suits_cpu()) return ::inflateInit_(strm, version, stream_size);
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
    std::memset(static_cast<void *>(&s->z), 0, sizeof s->z);
    s->z.zalloc = strm->zalloc;
    s->z.zfree = strm->zfree;
    s->z.opaque = strm->opaque;
    int r = ::inflateInit_(&s->z, version, stream_size);
    if (r != Z_OK) {
        strm->zfree(strm->opaque, s);
        return r;
    }
    s->tag = stream_tag;
    s->strm = strm;
    s->scratch = nullptr;
    isal_inflate_init(&s->isal);
    strm->state = reinterpret_cast<internal_state *>(s);
    return isal_zlib::inflateReset(strm);
}

int inflateReset(z_streamp strm) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateReset(strm);
    ::inflateReset(&s->z);
    start_over(s);
    s->zlib_only = false;
    strm->total_in = strm->total_out = 0;
    strm->msg = Z_NULL;
    strm->adler = 1;
    return Z_OK;
}

int inflateEnd(z_streamp strm) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateEnd(strm);
    ::inflateEnd(&s->z);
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
    int ret = Z_OK;
    if (s->phase == Phase::zlib)
        ret = run_zlib(strm, s);
    else if (s->phase == Phase::shadow)
        ret = run_shadow(strm, s);
    else if (s->phase == Phase::body)
        ret = run_body(strm, s);
    else if (s->phase == Phase::done)
        ret = Z_STREAM_END;
    else
        ret = Z_DATA_ERROR;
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
    strm->adler = s->z.adler;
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
        copy->scratch = static_cast<Bytef *>(source->zalloc(source->opaque, 1, scratch_size));
        if (copy->scratch == nullptr) {
            source->zfree(source->opaque, copy);
            return Z_MEM_ERROR;
        }
        std::memcpy(copy->scratch, s->scratch, scratch_size);
    }
    if (::inflateCopy(&copy->z, &s->z) != Z_OK) {
        if (copy->scratch != nullptr) source->zfree(source->opaque, copy->scratch);
        source->zfree(source->opaque, copy);
        return Z_MEM_ERROR;
    }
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
    if (!on_zlib(s)) return Z_STREAM_ERROR;
    to_zlib(strm, s->z);
    int r = ::inflateSync(&s->z);
    from_zlib(strm, s->z);
    return r;
}
int inflatePrime(z_streamp strm, int bits, int value) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflatePrime(strm, bits, value);
    return on_zlib(s) ? ::inflatePrime(&s->z, bits, value) : Z_STREAM_ERROR;
}
int inflateGetHeader(z_streamp strm, gz_headerp head) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateGetHeader(strm, head);
    return on_zlib(s) ? ::inflateGetHeader(&s->z, head) : Z_STREAM_ERROR;
}

uLong crc32(uLong crc, const Bytef *buf, uInt len) {
    if (buf == Z_NULL) return 0;
    if (!suits_cpu()) return ::crc32(crc, buf, len);
    const uLong result = crc32_gzip_refl(uint32_t(crc), buf, len);
    settle_vector_registers();
    return result;
}

}  // namespace zedara::isal_zlib
