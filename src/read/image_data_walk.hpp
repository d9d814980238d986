// SPDX-License-Identifier: Zlib
// The image-data engine both readers run: one loop inflating the IDAT data
// row by row over a byte source with two faces, its judgement of the
// stream's end, which pass and row come next, the rows a pass brings
// nothing to, and whether the chunk after an IDAT chunk carries the image
// data on.  The sequential face reads on through the caller's read
// function and never suspends, so its operations run the loop to a
// milestone (one row, the end); the push face suspends when the slice it
// was handed is used up.  The faces differ only by their row of the switch
// table (read/reader_switches.hpp).
#pragma once

#include "core/records.hpp"

#include "read/reader_switches.hpp"

namespace zedara {

// Moves on from the row just read: to the next row of its pass, or to the
// first row of the next pass that has rows for the reader (with an empty
// previous row; ctx->pass becomes adam7_passes after the last).  True when
// that was the image's last row.
bool advance_row(png_context *ctx, NarrowPasses narrow);

// Whether every row of the image (of the frame) has been read.
bool image_complete(const png_context *ctx);

// Whether the library de-interlaces and the current row is one the current
// pass holds no pixels of (with de-interlacing every pass walks every row).
bool row_passed_over(const png_context *ctx);

// Whether such a row takes the pass's row last read as its stand-in (merged
// by the pass's display mask, or reported as it is), or nothing.
bool passed_over_row_stands_in(const png_context *ctx);

// Whether the chunk whose header was just read carries the image data on.
// Another chunk ends them, which a suspending face takes once the zlib
// stream has ended (it reads every header as it comes); otherwise the image
// data ended too soon: the face's error.
bool image_data_go_on(png_context *ctx, const ReaderSwitches &face);

// What the engine runs to: one stored row, or past the last row the end of
// the stream.
enum class Milestone { row, end };

// The milestone due for a reader that walks on until the image is complete.
Milestone next_milestone(const png_context *ctx);

// Points the inflater's output at `row` for the next stored row (filter
// byte first); for the end, at the face's window for data beyond the rows:
// `spare` for a first byte, `row` for a whole row.
void open_window(png_context *ctx, const ReaderSwitches &face, Milestone until, uint8_t *row,
                 uint8_t *spare);

enum class Reached {
    row,         // the window holds a whole stored row (the stream may have ended with it)
    end,         // the stream is done with: it ended, or data beyond the rows were found
    input_used,  // a suspending face used up what it holds
};

// Frees the stored rows inflated ahead (ctx->served_rows): at the stream's
// end, and from the end hook.
void drop_inflated_rows(png_context *ctx);

// The engine: inflates the input held into the window opened for `until`,
// taking more as the face does when that runs out, until one of the
// results above, and judges the end of the stream.  With the stored rows
// inflated ahead (served_ready) it takes them from there in place of
// inflating, still taking the stream's bytes in step with them so that the
// last byte goes with the last row, and the stream ends as inflate ends it.
Reached inflate_image_data(png_context *ctx, const ReaderSwitches &face, Milestone until);

}  // namespace zedara
