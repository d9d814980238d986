// Inflate on ISA-L with zlib's contract.  The two header bytes (and a
// dictionary id) are read here, so that header faults get zlib's texts in
// zlib's order; the deflate data and the Adler-32 trailer go to ISA-L.
// ISA-L reads up to eight bytes ahead into its bit buffer; the whole bytes
// still there when the stream ends were never part of it and go back to
// avail_in, as far as they lie in memory the caller still presents.  zlib
// takes input only as output needs it, so a caller may take avail_in == 0
// for "the stream wants more": bytes ISA-L holds while its output waits are
// lent back until the end for that reason.
#include "package/inflate_isal.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "package/cpu_features.hpp"

namespace zedara::isal_zlib {
namespace {

// Marks a stream state as one of ours: zlib's state starts with a pointer
// to its z_stream, which is never this object's address.
const char stream_tag = 0;

enum class Phase : uint8_t { header, dict_id, need_dict, body, done, bad };

struct Stream {
    const void *tag;
    z_streamp strm;
    Phase phase;
    bool lending;             // ISA-L has the rest of the stream; `lent` bytes
    uint32_t lent;            // of it are back in avail_in until the end
    uint8_t held[4];          // header or dictionary id bytes so far
    uint32_t held_count;
    uint32_t dict_id;
    const Bytef *input_end;   // where the last call left next_in
    const Bytef *call_start;  // where this call found it
    uint64_t contiguous;      // stream bytes lying just before input_end
    inflate_state isal;
};

Stream *ours(z_streamp strm) {
    if (strm == nullptr || strm->state == nullptr) return nullptr;
    auto *s = reinterpret_cast<Stream *>(strm->state);
    return s->tag == &stream_tag ? s : nullptr;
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
    s->phase = Phase::header;
    s->lending = false;
    s->lent = 0;
    s->held_count = 0;
    s->dict_id = 0;
    s->input_end = nullptr;
    s->call_start = nullptr;
    s->contiguous = 0;
}

int fail(z_streamp strm, Stream *s, const char *text) {
    strm->msg = const_cast<char *>(text);
    s->phase = Phase::bad;
    return Z_DATA_ERROR;
}

// Takes header bytes until `want` are held; false while more are needed.
bool hold_bytes(z_streamp strm, Stream *s, uint32_t want) {
    while (s->held_count < want && strm->avail_in != 0) {
        s->held[s->held_count++] = *strm->next_in++;
        --strm->avail_in;
    }
    return s->held_count == want;
}

// The two header bytes, checked in zlib's order.
int take_header(z_streamp strm, Stream *s) {
    if (!hold_bytes(strm, s, 2)) return Z_OK;
    uint32_t cmf = s->held[0], flg = s->held[1];
    if (((cmf << 8) | flg) % 31 != 0) return fail(strm, s, "incorrect header check");
    if ((cmf & 0x0f) != Z_DEFLATED) return fail(strm, s, "unknown compression method");
    if ((cmf >> 4) + 8 > MAX_WBITS) return fail(strm, s, "invalid window size");
    strm->adler = adler32(0L, Z_NULL, 0);
    s->held_count = 0;
    s->phase = (flg & 0x20) ? Phase::dict_id : Phase::body;
    return Z_OK;
}

int take_dict_id(z_streamp strm, Stream *s) {
    if (!hold_bytes(strm, s, 4)) return Z_OK;
    s->dict_id = (uint32_t(s->held[0]) << 24) | (uint32_t(s->held[1]) << 16) |
                 (uint32_t(s->held[2]) << 8) | s->held[3];
    strm->adler = s->dict_id;
    s->phase = Phase::need_dict;
    return Z_NEED_DICT;
}

// Whole bytes in ISA-L's bit buffer: the last bytes it took.
uint32_t buffered_bytes(const Stream *s) {
    return s->isal.read_in_length > 0 ? uint32_t(s->isal.read_in_length) / 8 : 0;
}

// Moves next_in by `delta` (back when negative), never before the stream's
// bytes that still lie in the caller's memory.
void move_input(z_streamp strm, Stream *s, int64_t delta) {
    int64_t earliest = -(int64_t(s->contiguous) + int64_t(strm->next_in - s->call_start));
    if (delta < earliest) delta = earliest;
    strm->next_in += delta;
    strm->avail_in = uInt(int64_t(strm->avail_in) - delta);
}

// ISA-L has taken all the input while output waits in it: the bytes it
// buffered (at least the last one) are lent back to avail_in, so that the
// caller does not look for input the stream may not need; the caller
// presents them again and ISA-L is not given them twice.
void lend_buffered_input(z_streamp strm, Stream *s) {
    const Bytef *before = strm->next_in;
    uint32_t k = buffered_bytes(s);
    move_input(strm, s, -int64_t(k > 0 ? k : 1));
    s->lent = uint32_t(before - strm->next_in);
    s->lending = s->lent != 0;
}

// At the end: what ISA-L still buffers lies after the stream and returns to
// avail_in; lent bytes before it were the trailer, and are consumed now.
void settle_input_at_end(z_streamp strm, Stream *s) {
    int64_t after_end = buffered_bytes(s);
    if (!s->lending) move_input(strm, s, -after_end);
    else move_input(strm, s, int64_t(s->lent) - after_end);
}

int run_body(z_streamp strm, Stream *s, bool presented_again) {
    inflate_state &st = s->isal;
    if (s->lending && !presented_again) s->lending = false, s->lent = 0;  // let go
    st.next_in = strm->next_in;
    st.avail_in = s->lending ? 0 : strm->avail_in;
    st.next_out = strm->next_out;
    st.avail_out = strm->avail_out;
    int r = isal_inflate(&st);
    // The output is full and the input all in ISA-L's bit buffer: let it run
    // on those bits, so that an end of stream among them is seen now.
    if (r == ISAL_DECOMP_OK && st.avail_out == 0 && st.avail_in == 0 && !s->lending &&
        st.block_state < ISAL_BLOCK_INPUT_DONE)
        r = isal_inflate(&st);
    if (!s->lending) {
        strm->next_in = st.next_in;
        strm->avail_in = st.avail_in;
    }
    strm->next_out = st.next_out;
    strm->avail_out = st.avail_out;
    if (r < 0) {
        if (r == ISAL_INCORRECT_CHECKSUM) strm->adler = st.crc;
        return fail(strm, s, zlib_text_for(r));
    }
    if (st.block_state == ISAL_BLOCK_FINISH) {
        settle_input_at_end(strm, s);
        strm->adler = st.crc;
        s->phase = Phase::done;
        return Z_STREAM_END;
    }
    if (s->lending && st.avail_out != 0) {
        // Room left and no end: ISA-L wants what follows the lent bytes.
        if (presented_again) move_input(strm, s, s->lent);
        s->lending = false;
        s->lent = 0;
    } else if (!s->lending && st.avail_out == 0 && st.avail_in == 0) {
        lend_buffered_input(strm, s);
    }
    return Z_OK;
}

}  // namespace

bool suits_cpu() { return cpu_has_clmul(); }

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
    s->tag = &stream_tag;
    s->strm = strm;
    isal_inflate_init(&s->isal);
    strm->state = reinterpret_cast<internal_state *>(s);
    return isal_zlib::inflateReset(strm);
}

int inflateReset(z_streamp strm) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateReset(strm);
    start_over(s);
    strm->total_in = strm->total_out = 0;
    strm->msg = Z_NULL;
    strm->adler = 1;
    return Z_OK;
}

int inflateEnd(z_streamp strm) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateEnd(strm);
    strm->zfree(strm->opaque, s);
    strm->state = Z_NULL;
    return Z_OK;
}

int inflate(z_streamp strm, int flush) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflate(strm, flush);
    if (strm->next_out == Z_NULL || (strm->next_in == Z_NULL && strm->avail_in != 0))
        return Z_STREAM_ERROR;
    bool presented_again = strm->next_in == s->input_end;
    if (!presented_again) s->contiguous = 0;
    const Bytef *in_at = strm->next_in;
    s->call_start = in_at;
    uInt in0 = strm->avail_in, out0 = strm->avail_out;
    int ret = Z_OK;
    if (s->phase == Phase::header) ret = take_header(strm, s);
    if (ret == Z_OK && s->phase == Phase::dict_id) ret = take_dict_id(strm, s);
    if (ret == Z_NEED_DICT || s->phase == Phase::need_dict) {
        // As zlib: the header bytes of this call are not counted in total_in.
        s->input_end = strm->next_in;
        s->contiguous = 0;
        return Z_NEED_DICT;
    }
    if (ret == Z_OK && s->phase == Phase::body) ret = run_body(strm, s, presented_again);
    else if (s->phase == Phase::done) ret = Z_STREAM_END;
    else if (s->phase == Phase::bad) ret = Z_DATA_ERROR;

    uLong in = uLong(in0) - strm->avail_in, out = uLong(out0) - strm->avail_out;
    strm->total_in += in;
    strm->total_out += out;
    // Bytes handed back lie before where this call started: no longer contiguous
    // with anything before them but still the caller's.
    if (strm->next_in < in_at) s->contiguous = 0;
    else s->contiguous += uint64_t(strm->next_in - in_at);
    s->input_end = strm->next_in;
    if (((in == 0 && out == 0) || flush == Z_FINISH) && ret == Z_OK) ret = Z_BUF_ERROR;
    return ret;
}

int inflateSetDictionary(z_streamp strm, const Bytef *dictionary, uInt length) {
    Stream *s = ours(strm);
    if (s == nullptr) return ::inflateSetDictionary(strm, dictionary, length);
    if (s->phase != Phase::need_dict) return Z_STREAM_ERROR;
    if (adler32(1L, dictionary, length) != s->dict_id) return Z_DATA_ERROR;
    if (isal_inflate_set_dict(&s->isal, const_cast<uint8_t *>(dictionary), length) != COMP_OK)
        return Z_MEM_ERROR;
    s->phase = Phase::body;
    strm->adler = 1;
    return Z_OK;
}

int inflateCopy(z_streamp dest, z_streamp source) {
    Stream *s = ours(source);
    if (s == nullptr) return ::inflateCopy(dest, source);
    if (dest == Z_NULL) return Z_STREAM_ERROR;
    auto *copy = static_cast<Stream *>(source->zalloc(source->opaque, 1, sizeof(Stream)));
    if (copy == nullptr) return Z_MEM_ERROR;
    std::memcpy(copy, s, sizeof(Stream));
    std::memcpy(dest, source, sizeof(z_stream));
    copy->strm = dest;
    dest->state = reinterpret_cast<internal_state *>(copy);
    return Z_OK;
}

// Bit-level repositioning has no counterpart in ISA-L's stream state.
int inflateSync(z_streamp strm) { return ours(strm) ? Z_STREAM_ERROR : ::inflateSync(strm); }
int inflatePrime(z_streamp strm, int bits, int value) {
    return ours(strm) ? Z_STREAM_ERROR : ::inflatePrime(strm, bits, value);
}
// A zlib-wrapped stream has no gzip header: zlib's answer too.
int inflateGetHeader(z_streamp strm, gz_headerp head) {
    return ours(strm) ? Z_STREAM_ERROR : ::inflateGetHeader(strm, head);
}

uLong crc32(uLong crc, const Bytef *buf, uInt len) {
    if (buf == Z_NULL) return 0;
    if (!suits_cpu()) return ::crc32(crc, buf, len);
    return crc32_gzip_refl(uint32_t(crc), buf, len);
}

}  // namespace zedara::isal_zlib
