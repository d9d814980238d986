// SPDX-License-Identifier: Zlib
// The PNG signature and the big-endian integer writers.
#include "core/bytes.hpp"
#include "core/context.hpp"

extern "C" {

// Records in the context how many signature bytes to count as handled, compares caller bytes with
// the PNG signature, and stores integers most significant byte first, whatever the host's byte
// order. The signed writer passes its bit pattern through the unsigned one.
void png_set_sig_bytes(png_context *ctx, int32_t num_bytes) {
    if (ctx == nullptr) return;
    if (num_bytes > 8) png_error(ctx, "Too many bytes for PNG signature");
    ctx->sig_bytes = uint8_t(num_bytes < 0 ? 0 : num_bytes);
}

int32_t png_sig_cmp(const uint8_t *sig, uint32_t start, uint32_t num_to_check) {
    if (num_to_check > 8) num_to_check = 8;
    if (num_to_check == 0 || start > 7) return -1;
    // The range is cut at the signature's end: start 6 with 4 to check compares only bytes 6 and
    // 7.
    if (start + num_to_check > 8) num_to_check = 8 - start;
    for (uint32_t i = start; i < start + num_to_check; ++i) {
        if (sig[i] != zedara::png_signature_bytes[i])
            return int32_t(sig[i]) - int32_t(zedara::png_signature_bytes[i]);
    }
    return 0;
}

void png_save_uint_32(uint8_t *buf, uint32_t value) {
    buf[0] = uint8_t(value >> 24);
    buf[1] = uint8_t(value >> 16);
    buf[2] = uint8_t(value >> 8);
    buf[3] = uint8_t(value);
}

void png_save_int_32(uint8_t *buf, int32_t value) { png_save_uint_32(buf, uint32_t(value)); }

void png_save_uint_16(uint8_t *buf, unsigned int value) {
    buf[0] = uint8_t(value >> 8);
    buf[1] = uint8_t(value);
}

}  // extern "C"
