// SPDX-License-Identifier: Zlib
// The differences the sequential and push readers keep on purpose, as one
// table of named switches: one row per face, each switch named after the
// behaviour it picks.  doc/architecture.md ("Where the readers differ")
// lists the same cases, and tests/reader_comparison_test.cc shows each.
#pragma once

#include "core/records.hpp"

#include "read/chunk.hpp"
#include "read/handle_common.hpp"

namespace zedara {

// Where the image data come from when the input held is used up.
enum class InputRunsOut {
    refill,   // read on through the caller's read function (which never suspends)
    suspend,  // return to the caller, who brings the next slice
};

// Whether reading the signature or a chunk header sets io_state.
enum class IoState {
    tracked,    // IO_SIGNATURE, or IO_CHUNK_HDR and after the header IO_CHUNK_DATA
    untouched,  // left as the CRC check the readers share last set it
};

// When an IHDR of the wrong length is refused.
enum class IhdrLength {
    in_reader,  // its data read, then "Invalid IHDR chunk"
    at_header,  // from its header, before its data are awaited: "Invalid IHDR length"
};

// What a zlib failure in the image data is called.
enum class ZlibFailure {
    zlib_text,  // zlib's own text ("incorrect data check", ...)
    own_text,   // "Decompression Error"
};

// What counts as data beyond the last row (the window inflated past it).
enum class ExtraData {
    first_byte,  // any byte: the reader stops at the first one
    whole_row,   // a whole row more; less is dropped
};

// Bytes in the IDAT chunks after the end of the zlib stream.
enum class BytesAfterEnd {
    refused,  // looked at and named ("Extra compressed data")
    dropped,  // never looked at, however the input was sliced
};

// How the text readers meet a lack of memory (TextChunkTexts holds the texts).
enum class TextMemory {
    warned,  // the chunk skipped with a warning where its block or its entry's cannot be had
    raised,  // the chunk's block from png_malloc (its error), the entry kept in place
};

// Whether a text chunk after IEND is refused like one before IHDR.
enum class TextAfterEnd {
    read,     // read as any text chunk
    refused,  // the out-of-place error
};

// ItxtLayout (an iTXt chunk short of some of its fields) is declared with
// its parser in read/handle_common.hpp, BrokenStream (a malformed zTXt) with
// the decompression in read/chunk.hpp.

// The passes a reader steps over besides those without rows (advance_row).
enum class NarrowPasses {
    kept,     // every pass, also one whose first column lies beyond the image
    skipped,  // also a pass whose first column lies beyond the image
};

struct ReaderSwitches {
    // Input running out in the middle of a chunk or the image data.
    InputRunsOut input;
    // What reading the signature or a chunk header does to io_state.
    IoState io_state_word;
    // An IHDR chunk whose length is not 13.
    IhdrLength ihdr_length;
    // A zlib failure in the image data.
    ZlibFailure zlib_failure;
    // The image data (the IDAT chunks) end before the zlib stream does.
    const char *image_data_too_short;
    // Inflated data beyond the last row: what counts, and its warning.
    ExtraData extra_data;
    const char *extra_data_warning;
    // Bytes in the IDAT chunks after the end of the zlib stream.
    BytesAfterEnd bytes_after_end;
    // A text chunk short of memory: for its data and entry, and for its store.
    TextMemory text_memory;
    const StoreFailure TextChunkTexts::*text_store_failure;
    // A text chunk before IHDR, or after IEND: whether it is refused, and which text names it.
    TextAfterEnd text_after_end;
    const char *TextChunkTexts::*text_out_of_place;
    // A zTXt too short for its data or whose stream is broken.
    BrokenStream malformed_ztxt;
    // A pass whose first column lies beyond the image, the library de-interlacing.
    NarrowPasses narrow_passes;
    // An iTXt chunk short of some of its fields.
    ItxtLayout itxt_layout;
};

// The table: the sequential face, then the push face.
inline constexpr ReaderSwitches sequential_switches = {
    .input = InputRunsOut::refill,
    .io_state_word = IoState::tracked,
    .ihdr_length = IhdrLength::in_reader,
    .zlib_failure = ZlibFailure::zlib_text,
    .image_data_too_short = "Not enough image data",
    .extra_data = ExtraData::first_byte,
    .extra_data_warning = "Extra compressed data",
    .bytes_after_end = BytesAfterEnd::refused,
    .text_memory = TextMemory::warned,
    .text_store_failure = &TextChunkTexts::store_failed,
    .text_after_end = TextAfterEnd::read,
    .text_out_of_place = &TextChunkTexts::missing_ihdr,
    .malformed_ztxt = BrokenStream::warn,
    .narrow_passes = NarrowPasses::kept,
    .itxt_layout = ItxtLayout::strict,
};

inline constexpr ReaderSwitches push_switches = {
    .input = InputRunsOut::suspend,
    .io_state_word = IoState::untouched,
    .ihdr_length = IhdrLength::at_header,
    .zlib_failure = ZlibFailure::own_text,
    .image_data_too_short = "Not enough compressed data",
    .extra_data = ExtraData::whole_row,
    .extra_data_warning = "Too much data in IDAT chunks",
    .bytes_after_end = BytesAfterEnd::dropped,
    .text_memory = TextMemory::raised,
    .text_store_failure = &TextChunkTexts::push_store_failed,
    .text_after_end = TextAfterEnd::refused,
    .text_out_of_place = &TextChunkTexts::out_of_place,
    .malformed_ztxt = BrokenStream::quiet,
    .narrow_passes = NarrowPasses::skipped,
    .itxt_layout = ItxtLayout::lenient,
};

}  // namespace zedara
