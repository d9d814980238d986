// SPDX-License-Identifier: Zlib
// Both readers over the same datastreams: every PngSuite image and a set of
// broken ones made from them, read sequentially and pushed byte by byte and
// in random slices.  Outcome, messages, record (texts and unknown chunks
// included) and rows must agree, but for the differences the readers make on
// purpose, listed in `known_differences`; any other difference fails, and so
// does a listed difference that no datastream shows any more.
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"
#include "support/push_decode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using ztest::Bytes;
using ztest::Decoded;

// ---- datastreams as chunk lists, to break them in chosen places ----

struct Chunk {
    std::string type;
    Bytes data;
    bool bad_crc = false;
    int64_t length_field = -1;  // written instead of the data's size when >= 0
};

std::vector<Chunk> chunks_of(const Bytes &png) {
    std::vector<Chunk> out;
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t n = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                     uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (at + 12 + n > png.size()) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char *>(&png[at + 4]), 4);
        c.data.assign(png.begin() + long(at + 8), png.begin() + long(at + 8 + n));
        out.push_back(std::move(c));
        at += 12 + n;
    }
    return out;
}

Bytes assemble(const std::vector<Chunk> &chunks) {
    ztest::PngBuilder b;
    b.signature();
    for (const Chunk &c : chunks) {
        ztest::ChunkFault fault;
        fault.bad_crc = c.bad_crc;
        if (c.length_field >= 0) fault = ztest::length_field(uint32_t(c.length_field));
        b.chunk(c.type, c.data, fault);
    }
    return b.bytes();
}

// The image data of all IDAT chunks as one zlib stream, and the chunks with
// that stream put back as a single IDAT where the first one was.
Bytes image_data(const std::vector<Chunk> &chunks) {
    Bytes z;
    for (const Chunk &c : chunks)
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return z;
}

std::vector<Chunk> with_image_data(const std::vector<Chunk> &chunks, const Bytes &z) {
    std::vector<Chunk> out;
    bool placed = false;
    for (const Chunk &c : chunks) {
        if (c.type != "IDAT") {
            out.push_back(c);
        } else if (!placed) {
            out.push_back({"IDAT", z});
            placed = true;
        }
    }
    return out;
}

// The raw (inflated) image data and a stream of it at the default level.
Bytes inflate_all(const Bytes &z) {
    Bytes out(1 << 16);
    z_stream s{};
    inflateInit(&s);
    s.next_in = const_cast<uint8_t *>(z.data());
    s.avail_in = uInt(z.size());
    size_t have = 0;
    for (;;) {
        if (have == out.size()) out.resize(out.size() * 2);
        s.next_out = out.data() + have;
        s.avail_out = uInt(out.size() - have);
        int r = inflate(&s, Z_NO_FLUSH);
        have = out.size() - s.avail_out;
        if (r != Z_OK) break;
    }
    inflateEnd(&s);
    out.resize(have);
    return out;
}

size_t index_of(const std::vector<Chunk> &chunks, const std::string &type) {
    for (size_t i = 0; i < chunks.size(); ++i)
        if (chunks[i].type == type) return i;
    return chunks.size();
}

struct Breakage {
    const char *name;
    // Returns the broken datastream, or none when the image has nothing to break.
    std::function<Bytes(const Bytes &png, const std::vector<Chunk> &chunks)> make;
};

Bytes cut(const Bytes &png, size_t at) { return Bytes(png.begin(), png.begin() + long(at)); }

const std::vector<Breakage> breakages = {
    {"cut after the signature", [](const Bytes &png, auto &) { return cut(png, 8); }},
    {"cut inside IHDR", [](const Bytes &png, auto &) { return cut(png, 20); }},
    {"cut inside the image data",
     [](const Bytes &png, auto &ch) {
         size_t at = 8;
         for (size_t i = 0; i < index_of(ch, "IDAT"); ++i) at += 12 + ch[i].data.size();
         return cut(png, at + 8 + ch[index_of(ch, "IDAT")].data.size() / 2);
     }},
    {"cut before IEND", [](const Bytes &png, auto &) { return cut(png, png.size() - 12); }},
    {"cut inside IEND", [](const Bytes &png, auto &) { return cut(png, png.size() - 3); }},
    {"IHDR CRC wrong",
     [](const Bytes &, auto ch) {
         ch[0].bad_crc = true;
         return assemble(ch);
     }},
    {"IHDR length 12",
     [](const Bytes &, auto ch) {
         ch[0].data.pop_back();
         return assemble(ch);
     }},
    {"IHDR length 14",
     [](const Bytes &, auto ch) {
         ch[0].data.push_back(0);
         return assemble(ch);
     }},
    {"IDAT CRC wrong",
     [](const Bytes &, auto ch) {
         ch[index_of(ch, "IDAT")].bad_crc = true;
         return assemble(ch);
     }},
    {"ancillary CRC wrong",
     [](const Bytes &, auto ch) {
         for (Chunk &c : ch)
             if (c.type[0] & 0x20) {
                 c.bad_crc = true;
                 return assemble(ch);
             }
         return Bytes{};
     }},
    {"IEND length 1",
     [](const Bytes &, auto ch) {
         ch.back().data.push_back(0);
         return assemble(ch);
     }},
    {"no IDAT",
     [](const Bytes &, auto ch) {
         ch.erase(std::remove_if(ch.begin(), ch.end(), [](auto &c) { return c.type == "IDAT"; }),
                  ch.end());
         return assemble(ch);
     }},
    {"Adler-32 wrong",
     [](const Bytes &, auto &ch) {
         Bytes z = image_data(ch);
         z.back() ^= 1;
         return assemble(with_image_data(ch, z));
     }},
    {"deflate data damaged",
     [](const Bytes &, auto &ch) {
         Bytes z = image_data(ch);
         for (size_t i = 2; i + 4 < z.size(); i += 7) z[i] ^= 0x5a;
         return assemble(with_image_data(ch, z));
     }},
    {"stream short of its last rows",
     [](const Bytes &, auto &ch) {
         Bytes raw = inflate_all(image_data(ch));
         raw.resize(raw.size() / 2);
         return assemble(with_image_data(ch, ztest::zlib_compress(raw)));
     }},
    {"stream without its Adler-32",
     [](const Bytes &, auto &ch) {
         Bytes z = image_data(ch);
         z.resize(z.size() - 4);
         return assemble(with_image_data(ch, z));
     }},
    {"bytes after the stream",
     [](const Bytes &, auto &ch) {
         Bytes z = image_data(ch);
         z.insert(z.end(), {1, 2, 3});
         return assemble(with_image_data(ch, z));
     }},
    {"rows followed by more data, stream cut",
     [](const Bytes &, auto &ch) {
         Bytes raw = inflate_all(image_data(ch));
         raw.insert(raw.end(), 3, 0);
         Bytes z = ztest::zlib_compress(raw);
         z.resize(z.size() - 4);
         return assemble(with_image_data(ch, z));
     }},
    {"rows followed by literal bytes, stream cut",
     [](const Bytes &, auto &ch) {
         Bytes raw = inflate_all(image_data(ch));
         for (uint8_t i = 0; i < 24; ++i) raw.push_back(uint8_t(i * 97 + 13));
         Bytes z = ztest::zlib_compress(raw);
         z.resize(z.size() - 4);
         return assemble(with_image_data(ch, z));
     }},
    {"rows followed by more data",
     [](const Bytes &, auto &ch) {
         Bytes raw = inflate_all(image_data(ch));
         raw.insert(raw.end(), 3, 0);
         return assemble(with_image_data(ch, ztest::zlib_compress(raw)));
     }},
    {"image data in one-byte chunks, one empty",
     [](const Bytes &, auto &ch) {
         Bytes z = image_data(ch);
         std::vector<Chunk> out;
         for (const Chunk &c : ch) {
             if (c.type == "IEND") {
                 out.push_back({"IDAT", {}});
                 for (uint8_t b : z) out.push_back({"IDAT", {b}});
             }
             if (c.type != "IDAT") out.push_back(c);
         }
         return assemble(out);
     }},
    {"IDAT after the image data",
     [](const Bytes &, auto ch) {
         ch.insert(ch.end() - 1, Chunk{"tEXt", ztest::bytes("k\0v", 3)});
         ch.insert(ch.end() - 1, Chunk{"IDAT", {1, 2}});
         return assemble(ch);
     }},
    {"private chunks around the image data",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin() + long(index_of(ch, "IDAT")), Chunk{"prVa", {1, 2, 3}});
         ch.insert(ch.end() - 1, Chunk{"prVb", {4}});
         return assemble(ch);
     }},
    {"unknown critical chunk",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin() + 1, Chunk{"CRIT", {1}});
         return assemble(ch);
     }},
    {"zTXt with method 1",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin() + 1, Chunk{"zTXt", ztest::ztxt_payload("Title", "x", 1)});
         return assemble(ch);
     }},
    {"zTXt with a broken stream and a truncated one",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin() + 1, Chunk{"zTXt", {'k', 0, 0, 0x78, 0x9c, 0xff, 0xff}});
         ch.insert(ch.end() - 1, Chunk{"zTXt", ztest::bytes("Short\0\0", 7)});
         return assemble(ch);
     }},
    {"iTXt short of its fields",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin() + 1, Chunk{"iTXt", ztest::bytes("Short\0\1", 7)});
         ch.insert(ch.begin() + 1, Chunk{"iTXt", ztest::bytes("K\0\0\0en\0T", 9)});
         ch.insert(ch.end() - 1, Chunk{"iTXt", ztest::bytes("Keyword only", 12)});
         return assemble(ch);
     }},
    {"texts of every kind",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin() + 1, Chunk{"tEXt", ztest::bytes("Author\0A. N. Other", 18)});
         ch.insert(ch.begin() + 1, Chunk{"zTXt", ztest::ztxt_payload("Comment", "zipped")});
         ch.insert(ch.end() - 1,
                   Chunk{"iTXt", ztest::itxt_payload("Title", "late", false, "en", "T")});
         return assemble(ch);
     }},
    {"tEXt before IHDR",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin(), Chunk{"tEXt", ztest::bytes("k\0v", 3)});
         return assemble(ch);
     }},
    {"chunk type with a digit",
     [](const Bytes &, auto ch) {
         ch.insert(ch.begin() + 1, Chunk{"a1bc", {}});
         return assemble(ch);
     }},
    {"chunks after IEND",
     [](const Bytes &png, auto &) {
         Bytes b = png;
         b.insert(b.end(), {0, 0, 0, 0, 'J', 'U', 'N', 'K', 1, 2, 3, 4});
         return b;
     }},
};

// The images the breakages are applied to: one per colour type and depth
// family, interlaced and not, with and without ancillary chunks.
const char *const broken_bases[] = {
    "basn0g01.png", "basn2c08.png", "basi3p02.png", "basn4a16.png",
    "basi6a08.png", "ct1n0g04.png", "ccwn2c08.png", "s01i3p01.png",
};

// ---- comparing the two readers ----

enum class Outcome { ok, failed, incomplete };

struct Result {
    Outcome outcome;
    Decoded d;
};

Result sequential(const Bytes &png) {
    ztest::Options opt;
    opt.configure = [](png_context *ctx) {
        png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    };
    Decoded d = ztest::decode_sequential(png, opt);
    return {d.failed ? Outcome::failed : Outcome::ok, std::move(d)};
}

Result pushed(const Bytes &png, const ztest::Split &split) {
    ztest::Options opt;
    opt.configure = [](png_context *ctx) {
        png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    };
    Decoded d = ztest::decode_push(png, split, opt);
    Outcome o = d.failed ? Outcome::failed : d.end_calls == 0 ? Outcome::incomplete : Outcome::ok;
    return {o, std::move(d)};
}

// A difference the readers make on purpose: `applies` recognises it on a
// pair of results and brings the pushed one to what the sequential reader
// gives, so that the rest of the comparison still holds.
struct KnownDifference {
    const char *name;
    bool (*applies)(const Result &seq, Result &push);
};

bool only_error(const Result &r, const char *text) {
    return r.outcome == Outcome::failed && r.d.messages.errors == std::vector<std::string>{text};
}

// The push reader waits for the rest of a datastream cut short; the
// sequential one runs out of input.
bool waits_for_more(const Result &seq, Result &push) {
    if (push.outcome != Outcome::incomplete || !only_error(seq, "Read Error")) return false;
    push.outcome = Outcome::failed;
    push.d.failed = true;
    push.d.messages.errors = seq.d.messages.errors;
    return true;
}

// Both refuse an IHDR of the wrong length, the push reader from its header
// alone, before the data are awaited.
bool ihdr_length_at_header(const Result &seq, Result &push) {
    if (!only_error(seq, "Invalid IHDR chunk") || !only_error(push, "Invalid IHDR length"))
        return false;
    push.d.messages = seq.d.messages;
    return true;
}

// A zlib failure in the image data: the sequential reader passes on zlib's
// own text, the push reader says "Decompression Error".
bool zlib_text_in_image_data(const Result &seq, Result &push) {
    if (seq.outcome != Outcome::failed || !only_error(push, "Decompression Error") ||
        seq.d.messages.errors.size() != 1 || seq.d.messages.errors[0] == "Decompression Error")
        return false;
    push.d.messages.errors = seq.d.messages.errors;
    return true;
}

bool has(const std::vector<std::string> &v, const char *text) {
    return std::find(v.begin(), v.end(), text) != v.end();
}

void take_outcome(const Result &seq, Result &push) {
    push.outcome = seq.outcome;
    push.d.failed = seq.d.failed;
    push.d.messages = seq.d.messages;
    if (seq.outcome != Outcome::ok) return;
    push.d.pixels = seq.d.pixels;
    push.d.record = seq.d.record;
}

// A stream that runs on past the last row and is cut before its end: the
// sequential reader takes its next input as soon as what it holds is used
// up, and stops at the first byte beyond the rows ("Extra compressed data",
// a warning); the push reader inflates what it holds, so it may find the
// rest of a row ("Too much data in IDAT chunks") or run out of image data
// ("Not enough compressed data") where the sequential one did the other.
bool cut_stream_after_rows(const Result &seq, Result &push) {
    bool seq_stopped =
        seq.outcome == Outcome::ok && has(seq.d.messages.warnings, "Extra compressed data");
    bool seq_ran_out = only_error(seq, "Not enough image data");
    bool push_ran_out = only_error(push, "Not enough compressed data");
    bool push_stopped =
        push.outcome == Outcome::ok &&
        push.d.messages.warnings == std::vector<std::string>{"Too much data in IDAT chunks"};
    if (!(seq_stopped && push_ran_out) && !(seq_ran_out && push_stopped)) return false;
    take_outcome(seq, push);
    return true;
}

// The image data end before the zlib stream does: each reader has its own text.
bool image_data_end_text(const Result &seq, Result &push) {
    if (!only_error(seq, "Not enough image data") ||
        !only_error(push, "Not enough compressed data"))
        return false;
    take_outcome(seq, push);
    return true;
}

// Bytes after the end of the zlib stream, in the IDAT chunks: the sequential
// reader refuses them ("Extra compressed data"); the push reader drops what
// follows the end, wherever the slices were cut.
bool bytes_after_stream_end(const Result &seq, Result &push) {
    if (!only_error(seq, "Extra compressed data") || push.outcome != Outcome::ok ||
        !push.d.messages.warnings.empty())
        return false;
    take_outcome(seq, push);
    return true;
}

// Decompressed data beyond the last row, the stream ending properly: the
// sequential reader warns of it, the push reader only when a whole row more
// came out.
bool data_beyond_rows(const Result &seq, Result &push) {
    if (seq.outcome != Outcome::ok || push.outcome != Outcome::ok ||
        !has(seq.d.messages.warnings, "Extra compressed data") ||
        has(push.d.messages.warnings, "Extra compressed data"))
        return false;
    for (const std::string &w : push.d.messages.warnings)
        if (w != "Too much data in IDAT chunks") return false;
    push.d.messages = seq.d.messages;
    return true;
}

// A text chunk before IHDR: "Missing IHDR before tEXt" sequentially, "Out
// of place tEXt" pushed (zTXt and iTXt alike).
bool text_before_header(const Result &seq, Result &push) {
    for (const char *type : {"tEXt", "zTXt", "iTXt"})
        if (only_error(seq, ("Missing IHDR before " + std::string(type)).c_str()) &&
            only_error(push, ("Out of place " + std::string(type)).c_str())) {
            take_outcome(seq, push);
            return true;
        }
    return false;
}

// Whether `shorter` is `longer` with some elements left out; those go to `extra`.
bool leaves_out(const std::vector<std::string> &longer, const std::vector<std::string> &shorter,
                std::vector<std::string> &extra) {
    size_t at = 0;
    for (const std::string &e : longer) {
        if (at < shorter.size() && shorter[at] == e)
            ++at;
        else
            extra.push_back(e);
    }
    return at == shorter.size();
}

// A zTXt too short for its data or whose stream is broken: the sequential
// reader warns ("Truncated zTXt chunk", zlib's text) and keeps the keyword
// of a broken stream, with an empty text; the push reader drops both
// without a word.
bool malformed_ztxt(const Result &seq, Result &push) {
    if (seq.outcome != Outcome::ok || push.outcome != Outcome::ok) return false;
    std::vector<std::string> texts, warnings;
    if (!leaves_out(seq.d.record.texts, push.d.record.texts, texts) ||
        !leaves_out(seq.d.messages.warnings, push.d.messages.warnings, warnings))
        return false;
    // The kept keyword, its text empty (stored as uncompressed then).
    for (const std::string &t : texts)
        if (t.rfind("-1 \"", 0) != 0 || !t.ends_with("\" null null \"\"")) return false;
    size_t truncated = size_t(std::count(warnings.begin(), warnings.end(), "Truncated zTXt chunk"));
    if (warnings.empty() || warnings.size() != texts.size() + truncated) return false;
    push.d.messages = seq.d.messages;
    push.d.record = seq.d.record;
    return true;
}

// An iTXt short of some of its fields: the sequential reader drops it with
// a warning ("Truncated iTXt chunk", "Malformed iTXt chunk"); the push
// reader keeps what it has, the missing fields empty.
bool short_itxt(const Result &seq, Result &push) {
    if (seq.outcome != Outcome::ok || push.outcome != Outcome::ok) return false;
    std::vector<std::string> texts, warnings;
    if (!leaves_out(push.d.record.texts, seq.d.record.texts, texts) ||
        !leaves_out(seq.d.messages.warnings, push.d.messages.warnings, warnings) || texts.empty() ||
        warnings.size() != texts.size())
        return false;
    for (const std::string &t : texts)
        if (t.rfind("1 \"", 0) != 0 || !t.ends_with(" \"\"")) return false;
    for (const std::string &w : warnings)
        if (w != "Truncated iTXt chunk" && w != "Malformed iTXt chunk") return false;
    push.d.messages = seq.d.messages;
    push.d.record.texts = seq.d.record.texts;
    return true;
}

const KnownDifference known_differences[] = {
    {"the push reader waits for a datastream cut short", waits_for_more},
    {"the push reader refuses a wrong IHDR length at the header", ihdr_length_at_header},
    {"zlib's text against \"Decompression Error\"", zlib_text_in_image_data},
    {"a stream cut after its rows", cut_stream_after_rows},
    {"the texts for image data that end before the stream", image_data_end_text},
    {"bytes after the end of the stream", bytes_after_stream_end},
    {"decompressed data beyond the last row", data_beyond_rows},
    {"a text chunk before IHDR", text_before_header},
    {"a malformed zTXt", malformed_ztxt},
    {"an iTXt short of its fields", short_itxt},
};
constexpr size_t known_count = sizeof known_differences / sizeof known_differences[0];

std::string describe(const Result &r) {
    // summary() says ok or failed; an incomplete read is neither.
    return (r.outcome == Outcome::incomplete ? "incomplete " : "") + ztest::summary(r.d);
}

// Compares one pushed read with the sequential one, marking in `seen` the
// known differences it shows.
void compare(const std::string &label, const Result &seq, Result push, bool seen[]) {
    for (size_t i = 0; i < known_count; ++i)
        if (known_differences[i].applies(seq, push)) seen[i] = true;
    EXPECT_EQ(describe(push), describe(seq))
        << label << "\n push: " << describe(push) << "\n seq:  " << describe(seq);
    if (seq.outcome != Outcome::ok || push.outcome != Outcome::ok) return;
    EXPECT_EQ(push.d.width, seq.d.width) << label;
    EXPECT_EQ(push.d.rowbytes, seq.d.rowbytes) << label;
    EXPECT_TRUE(push.d.pixels == seq.d.pixels) << label;
    EXPECT_EQ(push.d.record, seq.d.record) << label;
}

struct Case {
    std::string label;
    Bytes png;
};

std::vector<Case> pngsuite_cases() {
    std::vector<Case> out;
    std::string dir = ztest::pngsuite_dir();
    if (dir.empty()) return out;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png")
            out.push_back({e.path().filename().string(), ztest::read_file(e.path())});
    std::sort(out.begin(), out.end(), [](auto &a, auto &b) { return a.label < b.label; });
    return out;
}

std::vector<Case> broken_cases() {
    std::vector<Case> out;
    std::string dir = ztest::pngsuite_dir();
    for (const char *base : broken_bases) {
        Bytes png = ztest::read_file(fs::path(dir) / base);
        if (png.empty()) ADD_FAILURE() << base << " not found in " << dir;
        std::vector<Chunk> chunks = chunks_of(png);
        for (const Breakage &b : breakages) {
            Bytes broken = b.make(png, chunks);
            if (!broken.empty()) out.push_back({std::string(base) + ": " + b.name, broken});
        }
    }
    return out;
}

void compare_all(const std::vector<Case> &cases, const std::vector<ztest::Split> &splits,
                 bool seen[]) {
    for (const Case &c : cases) {
        Result seq = sequential(c.png);
        for (const ztest::Split &split : splits)
            compare(c.label + " (" + split.name + ")", seq, pushed(c.png, split), seen);
    }
}

const std::vector<ztest::Split> every_split = {ztest::bytewise, ztest::random_split(5),
                                               ztest::random_split(2027)};

TEST(ReaderComparison, BothReadersAgreeButForTheListedDifferences) {
    std::vector<Case> suite = pngsuite_cases();
    ASSERT_GT(suite.size(), 150u) << "PngSuite not found (tests/data/pngsuite or ZEDARA_PNGSUITE)";
    std::vector<Case> broken = broken_cases();
    bool seen[known_count] = {};
    compare_all(suite, every_split, seen);
    compare_all(broken, every_split, seen);
    for (size_t i = 0; i < known_count; ++i)
        EXPECT_TRUE(seen[i]) << "no datastream shows \"" << known_differences[i].name
                             << "\" any more: take it off the list";
}

// The large real-world files, where they are (a test registered only then):
// whole images, so random slices only.
TEST(ReaderComparison, BenchCorpusReadsAlikeBothWays) {
    std::vector<Case> corpus;
    for (const auto &e : fs::directory_iterator(ZEDARA_BENCH_CORPUS))
        if (e.path().extension() == ".png")
            corpus.push_back({e.path().filename().string(), ztest::read_file(e.path())});
    ASSERT_FALSE(corpus.empty()) << "no PNG files in " << ZEDARA_BENCH_CORPUS;
    bool seen[known_count] = {};
    compare_all(corpus, {ztest::random_split(11)}, seen);
}

}  // namespace
