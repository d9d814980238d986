// SPDX-License-Identifier: Zlib
// info's checks: one function per kind of problem, run from one table.
#include "validate.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>

namespace zpng {
namespace {

// Finds the structural problems of a PNG from its chunk list and measures how far its image data
// inflate. inflate_image_data runs first and gives an InflatedSize; structure_problems then puts
// that, the file's bytes and the chunk list into one Scan and passes it through the table of
// checks, which append to a shared problem list. The checks do not stop one another, so one file
// can yield several kinds of problem. u32_at tests no bounds: its callers first make sure that the
// chunk is whole and long enough.
uint32_t u32_at(const Bytes &png, size_t at) {
    return uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 | uint32_t(png[at + 2]) << 8 |
           png[at + 3];
}

std::string hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

std::string where(const ChunkEntry &c) { return c.type + " at offset " + std::to_string(c.offset); }

// Holds references only, so it must not outlive the arguments of structure_problems; `out` is the
// one member the checks change.
struct Scan {
    const Bytes &png;
    bool signature;
    const std::vector<ChunkEntry> &chunks;
    size_t end;
    const InflatedSize &data;
    std::vector<Problem> &out;
    void error(const std::string &t) { out.push_back({true, t}); }
    void warning(const std::string &t) { out.push_back({false, t}); }
};

void check_signature(Scan &s) {
    if (!s.signature) s.error("no PNG signature");
}

// A truncated chunk has no complete stored CRC to compare, so it is left to check_ending.
void check_crcs(Scan &s) {
    for (const ChunkEntry &c : s.chunks)
        if (!c.truncated && !c.crc_ok)
            s.error(where(c) + ": CRC mismatch: stored " + hex(c.crc_stored) + ", computed " +
                    hex(c.crc_computed));
}

void check_ending(Scan &s) {
    // Without a signature no chunks were walked, and a complaint about a missing IEND would only
    // repeat the first error.
    if (!s.signature) return;
    if (!s.chunks.empty() && s.chunks.back().truncated) {
        const ChunkEntry &c = s.chunks.back();
        // The 8 bytes are the length and type fields, which are there for any listed chunk, so the
        // subtraction cannot wrap. What remains may include part of the CRC.
        const uint64_t present = s.png.size() - c.offset - 8;
        s.error(where(c) + ": truncated: " + std::to_string(c.length) +
                " bytes of data and a CRC " + "announced, " + std::to_string(present) + " present");
        return;
    }
    if (s.chunks.empty() || s.chunks.back().type != "IEND") {
        // The walk stops when fewer than 8 bytes remain, too few for a length and a type. With 5
        // bytes left over, the message counts those 5.
        s.error("the file ends before IEND" +
                (s.end < s.png.size()
                     ? " (" + std::to_string(s.png.size() - s.end) + " bytes of a chunk header)"
                     : std::string()));
        return;
    }
    if (s.end < s.png.size())
        s.warning(std::to_string(s.png.size() - s.end) + " bytes of additional data after IEND");
}

// acTL, fcTL and fdAT: sequence numbers 0, 1, 2 ... in file order, the
// frame count acTL announces, and every region inside the canvas.
void check_animation(Scan &s) {
    uint32_t next = 0, fctls = 0, announced = 0, width = 0, height = 0;
    bool actl = false;
    for (const ChunkEntry &c : s.chunks) {
        // The reads below rely on the chunk's data being in the file, which a truncated chunk does
        // not promise. The frame count is still compared afterwards, with the chunks seen so far.
        if (c.truncated) break;
        const size_t data = c.offset + 8;
        if (c.type == "IHDR" && c.length >= 8) {
            width = u32_at(s.png, data);
            height = u32_at(s.png, data + 4);
        }
        if (c.type == "acTL" && c.length >= 8) {
            actl = true;
            announced = u32_at(s.png, data);
        }
        // fcTL and fdAT share one sequence, so both advance `next`. Numbers 0, 1, 5, 3 give a
        // single error, at the 5.
        if (c.type != "fcTL" && c.type != "fdAT") continue;
        if (c.length < 4) {
            s.error(where(c) + ": too short for a sequence number");
            continue;
        }
        const uint32_t sequence = u32_at(s.png, data);
        if (sequence != next)
            s.error(where(c) + ": sequence number " + std::to_string(sequence) + ", expected " +
                    std::to_string(next));
        ++next;  // one wrong number is one problem, not one for every chunk after it
        if (c.type != "fcTL") continue;
        // The region ends at byte 20: sequence number, width, height, x and y, 4 bytes each.
        if (c.length < 20) {
            s.error(where(c) + ": too short for a frame region");
            continue;
        }
        // Held in 64 bits so that x + w cannot wrap: x = 4294967295 with w = 1 would be 0 in 32
        // bits and pass as inside.
        const uint64_t w = u32_at(s.png, data + 4), h = u32_at(s.png, data + 8),
                       x = u32_at(s.png, data + 12), y = u32_at(s.png, data + 16);
        if (w == 0 || h == 0 || x + w > width || y + h > height)
            s.error("frame " + std::to_string(fctls) + " (" + where(c) + "): " + std::to_string(w) +
                    " x " + std::to_string(h) + " at " + std::to_string(x) + "," +
                    std::to_string(y) + " is outside the " + std::to_string(width) + " x " +
                    std::to_string(height) + " canvas");
        ++fctls;
    }
    // Compared only when an acTL was read. An fcTL too short for a region is not counted, so it
    // can lead to this error as well.
    if (actl && fctls != announced)
        s.error("acTL announces " + std::to_string(announced) + " frames, the file has " +
                std::to_string(fctls) + " fcTL chunks");
}

void check_image_data(Scan &s) {
    const bool any = std::any_of(s.chunks.begin(), s.chunks.end(),
                                 [](const ChunkEntry &c) { return c.type == "IDAT"; });
    if (!any && s.signature) {
        s.error("no image data (IDAT)");
        return;
    }
    // Incomplete with an empty fault means the size was not measured, which is no problem of the
    // file.
    if (!s.data.complete && !s.data.fault.empty()) s.error("image data: " + s.data.fault);
}

// The order here is the order of the report: problems come grouped by check.
constexpr void (*checks[])(Scan &) = {check_signature, check_crcs, check_ending, check_animation,
                                      check_image_data};

}  // namespace

InflatedSize inflate_image_data(const Bytes &png, const std::vector<ChunkEntry> &chunks,
                                uint64_t announced, uint64_t limit) {
    InflatedSize r;
    r.announced = announced;
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) {
        r.fault = "cannot start inflating";
        return r;
    }
    // Output is overwritten on every call and only counted, so memory stays at 32 KiB however far
    // the data expand.
    uint8_t sink[1 << 15];
    int ret = Z_OK;
    bool over = false, capped = false;
    for (const ChunkEntry &c : chunks) {
        if (c.type != "IDAT") continue;
        // a truncated chunk gives what it holds
        const uint32_t held =
            c.truncated ? uint32_t(std::min<uint64_t>(c.length, png.size() - c.offset - 8))
                        : c.length;
        // All IDAT payloads form one zlib stream, so the same `zs` carries on from chunk to chunk.
        // A last chunk that announces 8192 bytes but holds 100 adds 100.
        r.compressed += held;
        zs.next_in = const_cast<Bytef *>(png.data() + c.offset + 8);
        zs.avail_in = held;
        // Once the stream has ended, failed or passed a bound, later chunks add to `compressed`
        // but are no longer inflated.
        while (zs.avail_in > 0 && ret == Z_OK && !over && !capped) {
            zs.next_out = sink;
            zs.avail_out = sizeof sink;
            ret = inflate(&zs, Z_NO_FLUSH);
            r.inflated += sizeof sink - zs.avail_out;
            over = r.inflated > announced;
            capped = r.inflated > limit;
            // For zlib, Z_BUF_ERROR means that no progress was possible, not that the stream is
            // damaged; left as it is, it would end both loops.
            if (ret == Z_BUF_ERROR) ret = Z_OK;  // wants the next chunk
        }
    }
    // What is still held back inside zlib's window counts too.
    while (ret == Z_OK && !over && !capped) {
        zs.next_out = sink;
        zs.avail_out = sizeof sink;
        ret = inflate(&zs, Z_NO_FLUSH);
        const uInt got = uInt(sizeof sink - zs.avail_out);
        r.inflated += got;
        over = r.inflated > announced;
        capped = r.inflated > limit;
        // No output and no input left: another call could not get further.
        if (got == 0) break;
    }
    const char *why = zs.msg;
    inflateEnd(&zs);
    // Passing `limit` while still within `announced` proves nothing about the file, so neither
    // `complete` nor `fault` is set. With limit 1000 and announced 5000, a count of 3000 ends
    // here; with announced 2000 it goes on to the error below.
    if (r.compressed == 0 || (capped && !over)) return r;  // not measured beyond the limit
    if (over)
        r.fault =
            "inflate to more than the " + std::to_string(announced) + " bytes the header announces";
    else if (ret == Z_STREAM_END && r.inflated == announced)
        r.complete = true;
    else if (ret == Z_STREAM_END)
        r.fault = "inflate to " + std::to_string(r.inflated) + " bytes of the " +
                  std::to_string(announced) + " the header announces";
    else if (ret == Z_OK || ret == Z_BUF_ERROR)
        r.fault = "end after " + std::to_string(r.inflated) + " of the " +
                  std::to_string(announced) + " bytes the header announces";
    else
        r.fault = std::string("not a valid zlib stream after ") + std::to_string(r.inflated) +
                  " bytes (" + (why != nullptr ? why : "inflate error") + ")";
    return r;
}

std::vector<Problem> structure_problems(const Bytes &png, bool signature,
                                        const std::vector<ChunkEntry> &chunks, size_t end,
                                        const InflatedSize &data) {
    std::vector<Problem> out;
    Scan s{png, signature, chunks, end, data, out};
    for (auto check : checks) check(s);
    return out;
}

}  // namespace zpng
