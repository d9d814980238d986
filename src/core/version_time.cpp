// SPDX-License-Identifier: Zlib
// Version texts and conversions between platform times and tIME records.
#include "core/context.hpp"

#include <cstdio>

namespace {

// Hands out constant version texts, fills PNG time records from platform times, and prints such
// records as text. A time_t is broken down as UTC and then takes the struct tm path, so both
// conversions fill the record alike. The printed text lives in one buffer held by the context, so
// a second call overwrites what the first returned.
constexpr char version_text[] = ZEDARA_VERSION_TEXT;
constexpr char banner_text[] = "zedara PNG library 1.4.2";
constexpr const char *month_names[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
// The longest text, such as "31 Dec 65535 23:59:60 +0000", takes 27 characters and a terminator.
constexpr uint32_t rfc1123_size = 29;

// A month of 0 has no name; "???" is printed in its place.
const char *month_name(uint8_t month) {
    if (month == 0) return "???";
    // The remainder keeps the index inside the table: 12 gives Dec, 13 wraps to Jan.
    return month_names[(month - 1) % 12];
}

}  // namespace

extern "C" {

uint32_t png_access_version_number(void) { return ZEDARA_VERSION_NUMBER; }
const char *png_get_Zozedaz_ver(png_context *) { return version_text; }
const char *png_get_header_ver(png_context *) { return version_text; }
const char *png_get_copyright(png_context *) { return banner_text; }
const char *png_get_header_version(png_context *) { return banner_text; }

char *png_convert_to_rfc1123(png_context *ctx, png_timestamp *ptime) {
    if (ctx == nullptr || ptime == nullptr) return nullptr;
    if (ctx->rfc1123_text == nullptr)
        ctx->rfc1123_text = static_cast<char *>(png_malloc(ctx, rfc1123_size));
    // Seconds wrap at 61, not 60, so a leap second prints as 60.
    std::snprintf(ctx->rfc1123_text, rfc1123_size, "%d %s %d %02d:%02d:%02d +0000", ptime->day % 32,
                  month_name(ptime->month), ptime->year, ptime->hour % 24, ptime->minute % 60,
                  ptime->second % 61);
    return ctx->rfc1123_text;
}

void png_convert_from_struct_tm(png_timestamp *ptime, const struct tm *ttime) {
    // tm_year counts from 1900 and tm_mon from 0: 124 and 0 become 2024 and 1.
    ptime->year = uint16_t(ttime->tm_year + 1900);
    ptime->month = uint8_t(ttime->tm_mon + 1);
    ptime->day = uint8_t(ttime->tm_mday);
    ptime->hour = uint8_t(ttime->tm_hour);
    ptime->minute = uint8_t(ttime->tm_min);
    ptime->second = uint8_t(ttime->tm_sec);
}

void png_convert_from_time_t(png_timestamp *ptime, time_t ttime) {
    struct tm broken_down;
    if (gmtime_r(&ttime, &broken_down) == nullptr) return;
    png_convert_from_struct_tm(ptime, &broken_down);
}

}  // extern "C"
