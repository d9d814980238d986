// SPDX-License-Identifier: Zlib
// Memory running out: creation under a caller's allocator that fails, and a
// sweep that fails the 1st, 2nd, ... allocation of whole reads and writes in
// turn until one needs none.  Each run ends in success or in the error path
// with every block returned (the allocator counts them; ASan and LSan watch
// in the sanitizer build).
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "support/apng.hpp"
#include "support/pngsuite_files.hpp"
#include "support/read_fixtures.hpp"

namespace {

using ztest::Bytes;

// Fails the allocation numbered `fail_at` (from 0), only that one.  The
// whole-image writer allocates on its threads too.
struct Allocator {
    std::mutex lock;
    // The default of -1 matches no call number, as calls counts up from 0, so an untouched
    // Allocator fails nothing.
    long fail_at = -1;
    long calls = 0;
    // Blocks handed out and not yet returned; it must be 0 again once the context is destroyed.
    long live = 0;
    // Tells whether the run got as far as the chosen allocation. The sweeps end on this flag and
    // not on the result of the run.
    bool failed = false;
};

void *allocate(png_context *ctx, uint32_t size) {
    auto *a = static_cast<Allocator *>(png_get_mem_ptr(ctx));
    std::lock_guard<std::mutex> hold(a->lock);
    // Compares before it counts, so the first allocation is number 0. Later calls succeed again,
    // which lets the error path itself allocate.
    if (a->calls++ == a->fail_at) {
        a->failed = true;
        return nullptr;
    }
    void *p = std::malloc(size);
    // A block that malloc refuses is not counted, since no release will follow for it.
    if (p != nullptr) ++a->live;
    return p;
}

void release(png_context *ctx, void *p) {
    auto *a = static_cast<Allocator *>(png_get_mem_ptr(ctx));
    std::lock_guard<std::mutex> hold(a->lock);
    // Counts whatever pointer arrives, so releasing null or the same block twice would push live
    // below zero, or cancel out a leak.
    --a->live;
    std::free(p);
}

// Serves as both the error and the warning handler, so the many expected failures print nothing.
void quiet(png_context *, const char *) {}

png_context *reader(Allocator &a) {
    // The Allocator is registered as the memory pointer, which is how allocate and release find it
    // again through png_get_mem_ptr. It must outlive the context.
    return png_create_read_struct_2(ZEDARA_VERSION_TEXT, nullptr, quiet, quiet, &a, allocate,
                                    release);
}
png_context *writer(Allocator &a) {
    return png_create_write_struct_2(ZEDARA_VERSION_TEXT, nullptr, quiet, quiet, &a, allocate,
                                     release);
}

// ---- creation ----

TEST(AllocationFailure, CreationReturnsNullAndLeavesNothing) {
    for (bool write : {false, true}) {
        // There is no upper limit here: the loop ends at the first n that creation does not reach.
        // If creation made three allocations, n = 0, 1 and 2 would fail and n = 3 would be the
        // clean run.
        for (long n = 0;; ++n) {
            // A new one for each round, because the call count has to start from 0 for n to name
            // the same allocation.
            Allocator a;
            a.fail_at = n;
            png_context *ctx = write ? writer(a) : reader(a);
            if (!a.failed) {
                ASSERT_NE(ctx, nullptr);
                write ? png_destroy_write_struct(&ctx, nullptr)
                      : png_destroy_read_struct(&ctx, nullptr, nullptr);
                EXPECT_EQ(a.live, 0);
                break;
            }
            // The caller gets no context to destroy in this case, so creation must have returned
            // its blocks by itself.
            EXPECT_EQ(ctx, nullptr) << (write ? "write" : "read") << ", allocation " << n;
            EXPECT_EQ(a.live, 0) << (write ? "write" : "read") << ", allocation " << n;
        }
    }
}

// ---- whole reads and writes ----

// What a run works on, and what it leaves; owned outside the frames that
// png_error leaves.
struct Job {
    // Borrowed; the bytes must stay in place for as long as the job is run.
    const Bytes *png = nullptr;
    std::vector<Bytes> rows;
    // One pointer into each element of rows, in the form the image calls take. They go stale when
    // rows is resized, so size_rows rebuilds both together.
    std::vector<uint8_t *> pointers;
    size_t pushed = 0;
    // The piece of the file being fed by read_push. As a member it keeps its storage when an error
    // leaves the feeding loop midway.
    Bytes slice;
    uint32_t width = 0, height = 0;
    Bytes rgba;  // 8-bit RGBA pixels for the writers
    int threads = 1;
};

void size_rows(Job &job, uint32_t height, uint32_t rowbytes) {
    // Starts from zeroed rows on each run, so nothing is left over from the run before. The
    // pointers are collected afterwards, because assign may move the buffers.
    job.rows.assign(height, Bytes(rowbytes, 0));
    job.pointers.clear();
    for (Bytes &r : job.rows) job.pointers.push_back(r.data());
}

// RGBA at 8 bits, gamma-corrected; `wide`: at the file's own depth, 16-bit
// files through the 16-bit gamma tables.
void to_rgba(png_context *ctx, bool wide) {
    png_set_expand(ctx);
    if (!wide) png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    // 0xFFFF makes the added alpha opaque at 16 bits, and its low byte does the same at 8.
    png_set_add_alpha(ctx, 0xFFFF, PNG_FILLER_AFTER);
    png_set_gamma(ctx, 2.2, 0.45455);
    png_set_interlace_handling(ctx);
}

// Each path runs on a fresh context made with the failing allocator; false
// when it left through png_error.
struct Path {
    const char *name;
    bool (*run)(Allocator &, Job &);
};

// The two readers below differ just in the `wide` argument. The record pointers, the source and
// the row buffers live outside the lambda, so they are still valid for the clean-up when an error
// cuts it short.
bool read_sequential_as(Allocator &a, Job &job, bool wide) {
    png_context *ctx = reader(a);
    // Creation itself met the failure, and there is nothing to destroy.
    if (ctx == nullptr) return false;
    png_info_record *info = nullptr, *end = nullptr;
    ztest::MemorySource src{*job.png, 0};
    ztest::use_memory_source(ctx, &src);
    bool failed = ztest::raises(ctx, [&] {
        info = png_create_info_struct(ctx);
        end = png_create_info_struct(ctx);
        // A record that could not be made comes back as null instead of raising an error, so it is
        // turned into one here and the run ends like the other failures.
        if (info == nullptr || end == nullptr) png_error(ctx, "no record");
        png_read_info(ctx, info);
        to_rgba(ctx, wide);
        png_read_update_info(ctx, info);
        // Asked for after png_read_update_info, so that the row size already includes the
        // transformations; before it, the answer would be for the file's own layout.
        size_rows(job, png_get_image_height(ctx, info), png_get_rowbytes(ctx, info));
        png_read_image(ctx, job.pointers.data());
        png_read_end(ctx, end);
    });
    // Reached on success and on error alike. Records that were never made are still null here.
    png_destroy_read_struct(&ctx, &info, &end);
    return !failed;
}
bool read_sequential(Allocator &a, Job &job) { return read_sequential_as(a, job, false); }
bool read_sequential_wide(Allocator &a, Job &job) { return read_sequential_as(a, job, true); }

// Runs inside png_process_data once the header is complete. The rows cannot be sized earlier,
// since their number and length are not known until then.
void pushed_header(png_context *ctx, png_info_record *info) {
    to_rgba(ctx, false);
    png_read_update_info(ctx, info);
    auto *job = static_cast<Job *>(png_get_progressive_ptr(ctx));
    size_rows(*job, png_get_image_height(ctx, info), png_get_rowbytes(ctx, info));
}
void pushed_row(png_context *ctx, uint8_t *row, uint32_t y, int) {
    auto *job = static_cast<Job *>(png_get_progressive_ptr(ctx));
    // A null row means that this pass brings nothing new for the line, so what earlier passes left
    // there must stay. Combining, unlike a plain copy, touches just the pixels that belong to the
    // current pass.
    if (row != nullptr && y < job->rows.size())
        png_progressive_combine_row(ctx, job->rows[y].data(), row);
}

bool read_push(Allocator &a, Job &job) {
    png_context *ctx = reader(a);
    if (ctx == nullptr) return false;
    png_info_record *info = nullptr;
    bool failed = ztest::raises(ctx, [&] {
        info = png_create_info_struct(ctx);
        if (info == nullptr) png_error(ctx, "no record");
        png_set_progressive_read_fn(ctx, &job, pushed_header, pushed_row, nullptr);
        const Bytes &png = *job.png;
        // Feeds the file in pieces of at most 97 bytes, so chunks are split across calls and the
        // reader has to keep partial data. A file of 200 bytes goes in as 97, 97 and 6.
        for (job.pushed = 0; job.pushed < png.size(); job.pushed += job.slice.size()) {
            job.slice.assign(png.begin() + long(job.pushed),
                             png.begin() + long(std::min(png.size(), job.pushed + 97)));
            png_process_data(ctx, info, job.slice.data(), uint32_t(job.slice.size()));
        }
    });
    png_destroy_read_struct(&ctx, &info, nullptr);
    return !failed;
}

bool read_frames(Allocator &a, Job &job) {
    png_context *ctx = reader(a);
    if (ctx == nullptr) return false;
    png_info_record *info = nullptr;
    ztest::MemorySource src{*job.png, 0};
    ztest::use_memory_source(ctx, &src);
    bool failed = ztest::raises(ctx, [&] {
        info = png_create_info_struct(ctx);
        if (info == nullptr) png_error(ctx, "no record");
        png_read_info(ctx, info);
        png_set_interlace_handling(ctx);
        png_read_update_info(ctx, info);
        png_frame_control fc;
        while (png_read_frame_head(ctx, info, &fc)) {
            // Frames may differ in size, so the buffers are made anew for each one from its own
            // control record.
            size_rows(job, fc.height, png_get_frame_rowbytes(ctx, info));
            png_read_image(ctx, job.pointers.data());
            png_compose_frame(ctx, info, &fc, job.pointers.data(), 8);
        }
        png_read_end(ctx, info);
    });
    png_destroy_read_struct(&ctx, &info, nullptr);
    return !failed;
}

// The decoded RGBA rows written again, with text of every kind.
void write_header(png_context *ctx, png_info_record *info, const Job &job) {
    png_set_IHDR(ctx, info, job.width, job.height, 8, COLOR_TYPE_RGB_ALPHA, 0, 0, 0);
    static char key[] = "Comment", text[] = "written while memory runs out", lang[] = "en";
    png_text_entry entries[3] = {};
    // One entry for each branch of write_text_entries: plain tEXt, zTXt and compressed iTXt, whose
    // allocations differ.
    const int kinds[3] = {PNG_TEXT_COMPRESSION_NONE, PNG_TEXT_COMPRESSION_zTXt,
                          PNG_ITXT_COMPRESSION_zTXt};
    for (int i = 0; i < 3; ++i) {
        entries[i].compression = kinds[i];
        entries[i].key = key;
        entries[i].text = text;
        entries[i].lang = lang;
    }
    png_set_text(ctx, info, entries, 3);
}

// Both ways of writing share the header and the ending. With `whole` set, png_write_image can hand
// the rows to the whole-image writer after the first one; otherwise the rows go through
// png_write_row one by one.
bool write_with(Allocator &a, Job &job, bool whole) {
    png_context *ctx = writer(a);
    if (ctx == nullptr) return false;
    png_info_record *info = nullptr;
    ztest::MemorySink sink;
    ztest::use_memory_sink(ctx, &sink);
    bool failed = ztest::raises(ctx, [&] {
        info = png_create_info_struct(ctx);
        if (info == nullptr) png_error(ctx, "no record");
        write_header(ctx, info, job);
        // Set before the first row, since the hand-over to the whole-image writer is decided right
        // after it.
        png_set_compression_threads(ctx, job.threads);
        png_write_info(ctx, info);
        if (whole) {
            png_write_image(ctx, job.pointers.data());
        } else {
            for (uint8_t *row : job.pointers) png_write_row(ctx, row);
        }
        png_write_end(ctx, info);
    });
    png_destroy_write_struct(&ctx, &info);
    return !failed;
}
bool write_rows(Allocator &a, Job &job) { return write_with(a, job, false); }
bool write_whole(Allocator &a, Job &job) { return write_with(a, job, true); }

const Path read_paths[] = {
    {"sequential reader with transforms", read_sequential},
    {"sequential reader, 16-bit gamma", read_sequential_wide},
    {"push reader with transforms", read_push},
};

Bytes text_and_icc_png() {
    Bytes profile(240, 0x20);
    profile[2] = 0, profile[3] = 240;  // the profile's own length
    // The literals contain NUL separators, so their lengths are given explicitly: "Title", a NUL
    // and "sweep" are 5 + 1 + 5 = 11 bytes. One text chunk stands behind IDAT so that the reading
    // of trailing chunks is swept too.
    return ztest::gray_header(9, 7)
        .chunk("iCCP", ztest::concat({ztest::bytes("icc\0\0", 5), ztest::zlib_compress(profile)}))
        .chunk("tEXt", ztest::bytes("Title\0sweep", 11))
        .chunk("zTXt", ztest::ztxt_payload("Comment", std::string(300, 'z')))
        .chunk("iTXt", ztest::itxt_payload("Intl", "text", true, "en", "Titel"))
        .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(9, 7)))
        .chunk("tEXt", ztest::bytes("After\0idat", 10))
        .iend()
        .bytes();
}

Bytes animated_png() {
    ztest::Animation anim =
        ztest::random_animation(12, 9, 8, COLOR_TYPE_RGB_ALPHA, false, false, 19);
    Bytes out;
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one. If writing left the buffer empty, the check at the top of
    // the file loop would stop the test.
    EXPECT_TRUE(ztest::write_animation(anim, out, nullptr));
    return out;
}

// Fails each allocation of `path` in turn; true when a run got through
// without meeting the failure (the sweep is over).
void sweep(const std::string &what, const Path &path, Job &job) {
    // The limit is a stop for a path that keeps allocating without end; a normal sweep returns
    // long before it.
    for (long n = 0; n < 100000; ++n) {
        Allocator a;
        a.fail_at = n;
        const bool ok = path.run(a, job);
        // Checked for each n, whether the run succeeded or not. A leak ends the sweep at once and
        // names the allocation that led to it.
        ASSERT_EQ(a.live, 0) << what << ", " << path.name << ": allocation " << n << " leaked";
        // Success is demanded just when nothing failed. After a failed allocation either result is
        // accepted, since the library may manage without the block, for instance by taking another
        // route.
        if (!a.failed) {
            EXPECT_TRUE(ok) << what << ", " << path.name << " failed with no allocation failing";
            return;
        }
    }
    ADD_FAILURE() << what << ", " << path.name << ": no end to the allocations";
}

TEST(AllocationFailure, EveryAllocationOfReadsAndWritesFailsCleanly) {
    const std::string suite = ztest::pngsuite_dir();
    struct File {
        const char *name;
        Bytes png;
    };
    // The order matters: the code below picks the animated file as files[4] and the interlaced one
    // as files[2].
    const File files[] = {
        {"palette", ztest::read_file(suite + "/basn3p08.png")},
        {"16-bit", ztest::read_file(suite + "/basn2c16.png")},
        {"interlaced", ztest::read_file(suite + "/basi6a08.png")},
        {"text and iCCP", text_and_icc_png()},
        {"animated", animated_png()},
    };
    for (const File &f : files) {
        ASSERT_FALSE(f.png.empty()) << f.name;
        Job job;
        job.png = &f.png;
        for (const Path &p : read_paths) sweep(f.name, p, job);
    }

    const File &animated = files[4];
    // A job of its own, since the frame reader sizes its rows frame by frame.
    Job frames;
    frames.png = &animated.png;
    sweep(animated.name, {"frame reader", read_frames}, frames);

    // The writers take the interlaced file's RGBA rows.
    Job job;
    job.png = &files[2].png;
    Allocator plenty;
    // An ordinary read that fills job.rows and job.pointers with the 8-bit RGBA pixels the writers
    // need. The writer paths do not call size_rows, so these rows serve all their runs.
    ASSERT_TRUE(read_sequential(plenty, job));
    // Four bytes per pixel, so a row of 128 bytes is 32 pixels wide.
    job.width = uint32_t(job.rows[0].size() / 4);
    job.height = uint32_t(job.rows.size());
    sweep("RGBA rows", {"row writer", write_rows}, job);
    // With several threads the order of allocations can change between runs, so a given n need not
    // hit the same block each time. The checks in sweep do not depend on which one it was.
    for (int threads : {1, 4}) {
        job.threads = threads;
        sweep("RGBA rows, " + std::to_string(threads) + " threads",
              {"whole-image writer", write_whole}, job);
    }
}

}  // namespace
