// SPDX-License-Identifier: Zlib
// Inflate on ISA-L with zlib's contract.  The two header bytes (and a
// dictionary id) are read here, so that header faults get zlib's texts in
// zlib's order; the deflate data and the Adler-32 trailer go to ISA-L.
// ISA-L reads up to eight bytes ahead into its bit buffer; the whole bytes
// still there when the stream ends were never part of it and go back to
// avail_in.  zlib takes input only as its output needs it, so callers take
// avail_in == 0 for "the stream wants more input": whenever ISA-L stops on a
// full output, the bytes it buffered are returned unread.
#include "platform/inflate_isal.hpp"

#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/cpu_features.hpp"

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
    uint8_t held[4];  // header or dictionary id bytes so far
    uint32_t held_count;
    uint32_t dict_id;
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
    s->held_count = 0;
    s->dict_id = 0;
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

int run_body(z_streamp strm, Stream *s) {
    inflate_state &st = s->isal;
    st.next_in = strm->next_in;
    st.avail_in = strm->avail_in;
    st.next_out = strm->next_out;
    st.avail_out = strm->avail_out;
    int r = isal_inflate(&st);
    uint64_t taken = strm->avail_in - st.avail_in;
    strm->next_in = st.next_in;
    strm->avail_in = st.avail_in;
    strm->next_out = st.next_out;
    strm->avail_out = st.avail_out;
    if (r < 0) {
        if (r == ISAL_INCORRECT_CHECKSUM) strm->adler = st.crc;
        return fail(strm, s, zlib_text_for(r));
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
    uInt in0 = strm->avail_in, out0 = strm->avail_out;
    int ret = Z_OK;
    if (s->phase == Phase::header) ret = take_header(strm, s);
    if (ret == Z_OK && s->phase == Phase::dict_id) ret = take_dict_id(strm, s);
    // As zlib: the header bytes of this call are not counted in total_in.
    if (ret == Z_NEED_DICT || s->phase == Phase::need_dict) return Z_NEED_DICT;
    if (ret == Z_OK && s->phase == Phase::body)
        ret = run_body(strm, s);
    else if (s->phase == Phase::done)
        ret = Z_STREAM_END;
    else if (s->phase == Phase::bad)
        ret = Z_DATA_ERROR;

    uLong in = uLong(in0) - strm->avail_in, out = uLong(out0) - strm->avail_out;
    strm->total_in += in;
    strm->total_out += out;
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
