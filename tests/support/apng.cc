// SPDX-License-Identifier: Zlib
#include "support/apng.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "support/pngsuite_files.hpp"

namespace fs = std::filesystem;

namespace ztest {

// Builds random animations, writes them to memory with the library's frame writer, and reads them
// back with a pull reader or a push reader that takes the bytes in slices. Both readers fill a
// ReadAnimation, passing each finished frame through keep_frame, so their results can be compared
// field by field. Library calls that may fail run inside raises, which png_error leaves by a jump,
// so row buffers are declared outside those bodies. Expected canvases come from a Python script
// run as a separate process, with files exchanged through a fresh temporary directory.
Animation random_animation(uint32_t w, uint32_t h, int depth, int color, bool interlaced,
                           bool idat_is_frame, uint32_t seed) {
    Animation a;
    a.width = w, a.height = h, a.bit_depth = depth, a.color_type = color;
    a.interlaced = interlaced, a.idat_is_frame = idat_is_frame, a.num_plays = seed % 3;
    std::mt19937 rng(seed);
    // The palette has all 1 << depth entries, so no index of that depth falls outside it. Alpha
    // stops after 8 entries (0, 36, ... 252); later entries have none and count as opaque.
    if (color == COLOR_TYPE_PALETTE) {
        int n = 1 << depth;
        for (int i = 0; i < n; ++i)
            a.palette.push_back({uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
        for (int i = 0; i < n && i < 8; ++i) a.palette_alpha.push_back(uint8_t(i * 36));
    }
    if (!idat_is_frame) a.default_image = random_image(w, h, depth, color, seed ^ 0x5555);
    // Frame 0 covers the canvas; the others vary in size and place.
    const int frames = 5;
    for (int i = 0; i < frames; ++i) {
        AnimFrame f;
        if (i == 0) {
            f.fc.width = w, f.fc.height = h;
        } else {
            // The size is drawn first because the offset range depends on it: with w = 10 and a
            // frame width of 4, x_offset falls in 0..6 and the frame stays on the canvas. A zero w
            // or h would make the modulo undefined.
            f.fc.width = 1 + rng() % w;
            f.fc.height = 1 + rng() % h;
            f.fc.x_offset = rng() % (w - f.fc.width + 1);
            f.fc.y_offset = rng() % (h - f.fc.height + 1);
        }
        f.fc.delay_num = uint16_t(1 + i);
        // Odd frames get a zero denominator, which the format reads as 100: frame 1 lasts 2/100 s,
        // frame 2 lasts 3/25 s.
        f.fc.delay_den = uint16_t(i % 2 ? 0 : 25);
        // Blend changes once per full dispose cycle, so the pairs differ: with seed 0 the five
        // frames use dispose 0, 1, 2, 0, 1 and blend 0, 0, 0, 1, 1.
        f.fc.dispose_op = uint8_t((i + seed) % 3);
        f.fc.blend_op = uint8_t(((i + seed) / 3) % 2);
        f.img = random_image(f.fc.width, f.fc.height, depth, color, seed * 31 + uint32_t(i));
        a.frames.push_back(f);
    }
    return a;
}

namespace {

// The pointers lead into img's own storage, so img must stay alive and unresized while they are
// used. The cast is there because the row array has mutable pointers.
std::vector<uint8_t *> row_pointers(const Image &img) {
    std::vector<uint8_t *> rows;
    for (uint32_t y = 0; y < img.height; ++y) rows.push_back(const_cast<uint8_t *>(img.row(y)));
    return rows;
}

}  // namespace

// Gives `m` to the context as its error pointer, which is where record_error and record_warning
// store their text. `out` is assigned on success and keeps its old content on failure.
bool write_animation(const Animation &a, Bytes &out, Messages *m) {
    png_context *ctx =
        png_create_write_struct(ZEDARA_VERSION_TEXT, m, record_error, record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    MemorySink sink;
    use_memory_sink(ctx, &sink);
    std::vector<uint8_t *> rows;  // outside the frames png_error can leave
    bool failed = raises(ctx, [&] {
        png_set_IHDR(ctx, info, a.width, a.height, a.bit_depth, a.color_type, a.interlaced ? 1 : 0,
                     0, 0);
        if (!a.palette.empty()) png_set_PLTE(ctx, info, a.palette.data(), int(a.palette.size()));
        if (!a.palette_alpha.empty())
            png_set_tRNS(ctx, info, a.palette_alpha.data(), int(a.palette_alpha.size()), nullptr);
        // The count covers the frames alone; a separate default image is not part of it.
        png_set_acTL(ctx, info, uint32_t(a.frames.size()), a.num_plays);
        png_write_info(ctx, info);
        for (size_t i = 0; i < a.frames.size(); ++i) {
            // A default image outside the animation goes out before the first frame head. Without
            // one, frame 0's head comes first and its pixels become the IDAT image.
            if (i == 0 && !a.idat_is_frame) {
                rows = row_pointers(a.default_image);
                png_write_image(ctx, rows.data());
            }
            png_write_frame_head(ctx, info, &a.frames[i].fc);
            rows = row_pointers(a.frames[i].img);
            png_write_image(ctx, rows.data());
            png_write_frame_tail(ctx, info);
        }
        png_write_end(ctx, info);
    });
    png_destroy_write_struct(&ctx, &info);
    if (!failed) out = sink.bytes;
    return !failed;
}

namespace {

// Asks for four channels whatever the file's color type: palette and low-depth gray are expanded,
// gray is spread to RGB, and images lacking alpha get an opaque one after the color. It must run
// before png_read_update_info, which settles the row size.
void request_rgba(png_context *ctx, int depth) {
    png_set_expand(ctx);
    if (depth == 8) png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xffff, PNG_FILLER_AFTER);
}

// Rows of one frame (or the static image) as they arrive.  It outlives
// every call that can leave through png_error: the frames in between hold
// no vectors of their own.
struct FrameBuffer {
    uint32_t rowbytes = 0, height = 0;
    std::vector<Bytes> rows;
    std::vector<uint8_t *> row_pointers;
    // The pointer list is rebuilt each time because assigning the rows may move their storage.
    // Rows start at zero, so nothing from the previous frame shows through.
    void reset(uint32_t rb, uint32_t h) {
        rowbytes = rb, height = h;
        rows.assign(h, Bytes(rb, 0));
        row_pointers.clear();
        for (auto &r : rows) row_pointers.push_back(r.data());
    }
    uint8_t **pointers() { return row_pointers.data(); }
    Bytes packed() const {
        Bytes out;
        for (auto &r : rows) out.insert(out.end(), r.begin(), r.end());
        return out;
    }
};

// Appends to fcs for each finished frame, so an empty fcs means no frame is complete yet; the push
// callbacks depend on that.
void keep_frame(png_context *ctx, png_info_record *info, ReadAnimation &r,
                const png_frame_control &fc, FrameBuffer &fb, int compose_depth) {
    r.fcs.push_back(fc);
    if (compose_depth == 0) {
        r.frame_rows.push_back(fb.packed());
        // Unused bits at a row's end are cleared so that comparisons see pixels alone: 5 pixels of
        // 1 bit leave 3 such bits in their byte.
        clear_padding(r.frame_rows.back(), fc.width, info->pixel_depth, fb.rowbytes);
        return;
    }
    uint8_t *canvas = png_compose_frame(ctx, info, &fc, fb.pointers(), compose_depth);
    // The canvas has the size of the whole image, not of the frame, with four samples per pixel:
    // 10 x 10 at depth 16 gives 800 bytes. A null canvas is stored as an empty entry, keeping
    // canvases in step with fcs.
    size_t size = size_t(info->width) * info->height * 4 * size_t(compose_depth / 8);
    r.canvases.push_back(canvas ? Bytes(canvas, canvas + size) : Bytes());
}

void read_counts(png_context *ctx, png_info_record *info, ReadAnimation &r) {
    png_get_acTL(ctx, info, &r.num_frames, &r.num_plays);
    r.idat_is_frame = png_get_idat_is_frame(ctx, info) != 0;
}

}  // namespace

ReadAnimation read_animation_sequential(const Bytes &png, int compose_depth, bool read_static) {
    ReadAnimation r;
    png_context *ctx = new_context(&r.messages);
    png_info_record *info = png_create_info_struct(ctx);
    MemorySource src{png, 0};
    use_memory_source(ctx, &src);
    FrameBuffer fb;
    r.failed = raises(ctx, [&] {
        png_read_info(ctx, info);
        // Transformations are requested between reading the header and updating the info, so the
        // row sizes fetched below already include them.
        if (compose_depth != 0) request_rgba(ctx, compose_depth);
        png_set_interlace_handling(ctx);
        png_read_update_info(ctx, info);
        read_counts(ctx, info, r);
        if (!r.idat_is_frame && read_static) {
            // The default image first, as a still-image reader would.
            fb.reset(png_get_rowbytes(ctx, info), info->height);
            png_read_image(ctx, fb.pointers());
            r.static_rows = fb.packed();
        }
        png_frame_control fc;
        bool first = true;
        while (png_read_frame_head(ctx, info, &fc)) {
            // Frames may be narrower than the canvas, so the buffer is sized anew from each
            // frame's own row size and height.
            fb.reset(png_get_frame_rowbytes(ctx, info), fc.height);
            png_read_image(ctx, fb.pointers());
            // When the IDAT image is frame 0, its rows also serve as the static image, whatever
            // read_static says.
            if (first && r.idat_is_frame) r.static_rows = fb.packed();
            first = false;
            keep_frame(ctx, info, r, fc, fb, compose_depth);
        }
        png_read_end(ctx, info);
    });
    // An animation error is kept apart from `failed`, and its text is copied before the context is
    // destroyed.
    if (const char *e = png_get_animation_error(ctx)) r.animation_error = e;
    png_destroy_read_struct(&ctx, &info, nullptr);
    return r;
}

namespace {

// Shared by the callbacks through the progressive pointer. It carries `info` because the frame
// callbacks are not handed one.
struct PushState {
    ReadAnimation *r;
    png_info_record *info;
    int compose_depth;
    FrameBuffer fb;
    bool in_frame = false;
    png_frame_control fc{};
};

void push_info(png_context *ctx, png_info_record *info) {
    auto *s = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    if (s->compose_depth != 0) request_rgba(ctx, s->compose_depth);
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    read_counts(ctx, info, *s->r);
    // Outside a frame, the rows that follow belong to the default image, so the buffer takes the
    // full image size.
    if (!s->in_frame) s->fb.reset(png_get_rowbytes(ctx, info), info->height);
}

void push_row(png_context *ctx, uint8_t *row, uint32_t y, int) {
    auto *s = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    // Combining merges each interlace pass into the row gathered so far, where a plain copy would
    // lose earlier passes. Rows beyond the buffer are dropped.
    if (y < s->fb.rows.size()) png_progressive_combine_row(ctx, s->fb.rows[y].data(), row);
}

void push_frame_head(png_context *ctx, const png_frame_control *fc) {
    auto *s = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    // At the first frame head the buffer still holds the separate default image, so it must be
    // saved before the reset below wipes it.
    if (s->r->fcs.empty() && !s->r->idat_is_frame) s->r->static_rows = s->fb.packed();
    s->in_frame = true;
    s->fc = *fc;
    s->fb.reset(png_get_frame_rowbytes(ctx, s->info), fc->height);
}

void push_frame_end(png_context *ctx, const png_frame_control *fc) {
    auto *s = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    // Must come before keep_frame, which adds to fcs and would make the first-frame test fail.
    if (s->r->fcs.empty() && s->r->idat_is_frame) s->r->static_rows = s->fb.packed();
    keep_frame(ctx, s->info, *s->r, *fc, s->fb, s->compose_depth);
    s->in_frame = false;
}

void push_end(png_context *ctx, png_info_record *) {
    auto *s = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    // Covers a file that ends without any frame: the buffer then holds the still image, which no
    // frame callback has saved.
    if (s->r->static_rows.empty() && !s->in_frame && s->r->fcs.empty())
        s->r->static_rows = s->fb.packed();
}

}  // namespace

ReadAnimation read_animation_push(const Bytes &png, const Split &split, int compose_depth) {
    ReadAnimation r;
    png_context *ctx = new_context(&r.messages);
    png_info_record *info = png_create_info_struct(ctx);
    PushState s{&r, info, compose_depth, {}, false, {}};
    png_set_progressive_read_fn(ctx, &s, push_info, push_row, push_end);
    png_set_progressive_frame_fn(ctx, push_frame_head, push_frame_end);
    std::mt19937 rng(split.seed);
    size_t at = 0;
    Bytes slice;
    r.failed = raises(ctx, [&] {
        while (at < png.size()) {
            // Kind 1 feeds single bytes, kind 2 feeds 1 to 97 bytes at a time, repeatable by seed,
            // and other kinds feed everything in one call.
            size_t n = png.size() - at;
            if (split.kind == 1)
                n = 1;
            else if (split.kind == 2)
                n = std::min<size_t>(n, 1 + rng() % 97);
            slice.assign(png.begin() + long(at), png.begin() + long(at + n));
            png_process_data(ctx, info, slice.data(), uint32_t(n));
            // Overwrites the slice once it is consumed, so a reader that kept a pointer into it
            // would produce visibly wrong pixels.
            std::fill(slice.begin(), slice.end(), 0xEE);
            at += n;
        }
    });
    if (const char *e = png_get_animation_error(ctx)) r.animation_error = e;
    png_destroy_read_struct(&ctx, &info, nullptr);
    return r;
}

namespace {

// The process id separates concurrent test runs and the counter separates calls within one run.
fs::path fresh_dir() {
    static int n = 0;
    fs::path d = fs::temp_directory_path() /
                 ("zedara_apng_" + std::to_string(getpid()) + "_" + std::to_string(n++));
    fs::create_directories(d);
    return d;
}

// The stream closes on return, so a command started afterwards finds the whole file.
void write_bytes(const fs::path &p, const Bytes &b) {
    std::ofstream f(p, std::ios::binary);
    f.write(reinterpret_cast<const char *>(b.data()), std::streamsize(b.size()));
}

}  // namespace

std::string fresh_temp_dir() { return fresh_dir().string(); }

std::vector<Bytes> reference_canvases(const Bytes &pngbytes, int depth) {
    std::vector<Bytes> out;
    fs::path d = fresh_dir();
    write_bytes(d / "a.png", pngbytes);
    std::string cmd = std::string("/usr/bin/python3 ") + ZEDARA_TEST_SOURCE_DIR +
                      "/support/apng_reference.py compose " + (d / "a.png").string() + " " +
                      std::to_string(depth) + " " + (d / "ref.bin").string();
    int rc = std::system(cmd.c_str());
    // A failed script marks the test as failed but lets the function go on, clean up and return an
    // empty list.
    EXPECT_EQ(rc, 0) << "the pypng reference failed (python3-png installed?)";
    if (rc == 0) {
        Bytes all = read_file(d / "ref.bin");
        if (all.size() >= 4) {
            uint32_t n =
                uint32_t(all[0]) << 24 | uint32_t(all[1]) << 16 | uint32_t(all[2]) << 8 | all[3];
            // The file is a 4-byte big-endian count followed by canvases of equal size. With 804
            // bytes and n = 2 each has 400, the second starting at byte 404. A zero count skips
            // the division.
            size_t each = n ? (all.size() - 4) / n : 0;
            for (uint32_t i = 0; i < n; ++i)
                out.emplace_back(all.begin() + long(4 + i * each),
                                 all.begin() + long(4 + (i + 1) * each));
        }
    }
    fs::remove_all(d);
    return out;
}

int max_sample_difference(const Bytes &a, const Bytes &b, int depth) {
    if (a.size() != b.size()) return -1;
    int worst = 0;
    if (depth == 8) {
        for (size_t i = 0; i < a.size(); ++i)
            worst = std::max(worst, std::abs(int(a[i]) - int(b[i])));
    } else {
        // Deeper samples are compared as big-endian pairs: 01 00 against 00 FF differs by 1, where
        // single bytes would report 255.
        for (size_t i = 0; i + 1 < a.size(); i += 2)
            worst = std::max(worst, std::abs((a[i] << 8 | a[i + 1]) - (b[i] << 8 | b[i + 1])));
    }
    return worst;
}

int run_on_file(const Bytes &pngbytes, const std::string &command, std::string *output) {
    fs::path d = fresh_dir();
    write_bytes(d / "f.png", pngbytes);
    std::string cmd =
        "F=" + (d / "f.png").string() + "; " + command + " > " + (d / "out.txt").string() + " 2>&1";
    int rc = std::system(cmd.c_str());
    // The output is read before the directory is removed. Pass null when just the exit status
    // matters.
    if (output != nullptr) {
        Bytes o = read_file(d / "out.txt");
        output->assign(o.begin(), o.end());
    }
    fs::remove_all(d);
    // A command that did not exit normally, for instance one ended by a signal, gives -1.
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
}

}  // namespace ztest
