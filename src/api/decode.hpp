// SPDX-License-Identifier: Zlib
// The read steps one-call decodes, readers and animations share.
#pragma once

#include "api/formats.hpp"
#include "api/session.hpp"

namespace zedara::api {

// Reads up to the image data, checks the limits for `format` and plans its rows.
void read_header(Session *s, zedara_format format, ReadPlan *plan);

// Reads every row into *pixels (height x plan.stride bytes, malloc) through
// *rows (a pointer block the caller frees); both slots belong to the caller.
void read_whole_image(Session *s, const ReadPlan &plan, uint8_t **pixels, uint8_t ***rows);

// Sets up a session's source on memory, after checking the arguments.
int set_memory_source(Session *s, const void *data, size_t size);

}  // namespace zedara::api
