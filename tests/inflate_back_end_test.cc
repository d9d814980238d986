// SPDX-License-Identifier: Zlib
// The fast inflate back end against system zlib on the same inputs: every
// PngSuite IDAT stream (and the bench corpus when it is there) inflated in
// random input and output slices, and broken streams of every kind.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "platform/inflate_isal.hpp"
#include "support/pngsuite_files.hpp"

namespace {

using ztest::Bytes;
namespace fs = std::filesystem;
namespace iz = zedara::isal_zlib;

struct Inflater {
    const char *name;
    int (*init)(z_streamp, const char *, int);
    int (*inflate)(z_streamp, int);
    int (*end)(z_streamp);
    int (*reset)(z_streamp);
    int (*init2)(z_streamp, int, const char *, int);
    int (*set_dictionary)(z_streamp, const Bytef *, uInt);
    int (*prime)(z_streamp, int, int);
};
const Inflater zlib_inflater = {
    "zlib",          ::inflateInit_,         ::inflate,     ::inflateEnd, ::inflateReset,
    ::inflateInit2_, ::inflateSetDictionary, ::inflatePrime};
const Inflater back_end = {"isal",
                           iz::inflateInit_,
                           iz::inflate,
                           iz::inflateEnd,
                           iz::inflateReset,
                           iz::inflateInit2_,
                           iz::inflateSetDictionary,
                           iz::inflatePrime};

// How a stream starts: zlib's windowBits, a preset dictionary, bits primed.
struct Start {
    int window_bits = MAX_WBITS;
    Bytes dictionary;
    int prime_bits = 0, prime_value = 0;
};

// A stop of Z_BLOCK at a block's end.
struct Stop {
    uLong total_in, total_out;
    int data_type;
    bool operator==(const Stop &) const = default;
};

// What a caller sees of a whole run.
struct Outcome {
    Bytes out;
    int last = Z_OK;  // the last return code
    uInt left = 0;    // avail_in after the last call
    uLong total_out = 0;
    std::string msg;
    std::vector<Stop> stops;
    // Compares each member, so a field added here becomes part of the sliced comparisons by
    // itself.
    bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &o, const Outcome &r) {
    o << "{" << r.out.size() << " bytes, ret " << r.last << ", left " << r.left << ", total_out "
      << r.total_out << ", msg '" << r.msg << "', stops";
    for (const Stop &s : r.stops)
        o << " " << s.total_in << "/" << s.total_out << "/" << s.data_type;
    return o << "}";
}

// Feeds `in` in slices cut by `seed` (a new slice only when avail_in is 0, so
// the cuts are the same for every inflater) into output windows of random
// sizes, until the stream ends, fails, or the input runs out.  A slice size
// of 0 in `max_in` means all at once.
Outcome run(const Inflater &inf, const Bytes &in, uint32_t seed, uint32_t max_in, uint32_t max_out,
            int flush = Z_PARTIAL_FLUSH, const Start &start = {}) {
    std::mt19937 cuts(seed), windows(seed ^ 0x9e3779b9u);
    z_stream zs{};
    EXPECT_EQ(inf.init2(&zs, start.window_bits, ZLIB_VERSION, int(sizeof zs)), Z_OK);
    if (!start.dictionary.empty()) {
        EXPECT_EQ(inf.set_dictionary(&zs, start.dictionary.data(), uInt(start.dictionary.size())),
                  Z_OK);
    }
    if (start.prime_bits != 0) {
        EXPECT_EQ(inf.prime(&zs, start.prime_bits, start.prime_value), Z_OK);
    }
    Outcome r;
    size_t pos = 0;
    Bytes window;
    int stalls = 0;
    bool stopped = false;  // at a block's end, for Z_BLOCK: the stream goes on without input
    for (;;) {
        if (zs.avail_in == 0) {
            if (pos == in.size() && !stopped) break;
            size_t n = max_in ? 1 + cuts() % max_in : in.size();
            n = std::min(n, in.size() - pos);
            zs.next_in = const_cast<Bytef *>(in.data() + pos);
            zs.avail_in = uInt(n);
            pos += n;
        }
        window.assign(1 + windows() % max_out, 0);
        zs.next_out = window.data();
        zs.avail_out = uInt(window.size());
        uInt in_before = zs.avail_in;
        r.last = inf.inflate(&zs, flush);
        r.out.insert(r.out.end(), window.begin(), window.end() - zs.avail_out);
        stopped = flush == Z_BLOCK && (zs.data_type & 128);
        if (stopped) r.stops.push_back({zs.total_in, zs.total_out, zs.data_type});
        if (r.last == Z_BUF_ERROR) {
            // no progress is allowed only without input or room
            EXPECT_TRUE(in_before == 0 || zs.avail_out == 0 || zs.avail_in == in_before)
                << inf.name;
            if (++stalls > 2) break;
            continue;
        }
        stalls = 0;
        if (r.last != Z_OK) break;
    }
    r.left = zs.avail_in;
    r.total_out = zs.total_out;
    r.msg = zs.msg ? zs.msg : "";
    EXPECT_EQ(inf.end(&zs), Z_OK);
    return r;
}

// Lists one directory without its subdirectories. An empty name gives an empty list, which the
// callers report as a failed assertion.
std::vector<fs::path> pngs_in(const std::string &dir) {
    std::vector<fs::path> files;
    if (!dir.empty())
        for (const auto &e : fs::directory_iterator(dir))
            if (e.path().extension() == ".png") files.push_back(e.path());
    // The directory iterator has no fixed order; sorting makes the runs repeatable.
    std::sort(files.begin(), files.end());
    return files;
}

// Works on its own copy, so the caller's stream stays as it was. The added bytes are 0xA5, 0xA4,
// 0xA7 and so on; an inflater that reads past the end of the stream and does not give them back
// differs in left.
Bytes with_junk(Bytes z, size_t n) {
    for (size_t i = 0; i < n; ++i) z.push_back(uint8_t(0xA5 ^ i));
    return z;
}

void expect_same_in_slices(const Bytes &z, const std::string &name, uint32_t seeds, uint32_t max_in,
                           uint32_t max_out, int flush = Z_PARTIAL_FLUSH, const Start &start = {}) {
    for (uint32_t seed = 1; seed <= seeds; ++seed) {
        Outcome want = run(zlib_inflater, z, seed, max_in, max_out, flush, start);
        Outcome got = run(back_end, z, seed, max_in, max_out, flush, start);
        ASSERT_EQ(got, want) << name << " seed " << seed << " slices " << max_in << "/" << max_out
                             << " flush " << flush;
    }
}

TEST(InflateBackEnd, RunsOnThisCpu) {
    // Otherwise every comparison below compares zlib with itself.
    EXPECT_TRUE(iz::suits_cpu());
}

TEST(InflateBackEnd, PngSuiteStreamsInRandomSlicesAsZlib) {
    std::vector<fs::path> files = pngs_in(ztest::pngsuite_dir());
    ASSERT_FALSE(files.empty()) << "PngSuite not found";
    for (const fs::path &f : files) {
        Bytes z = ztest::idat_stream(ztest::read_file(f));
        if (z.empty()) continue;  // the files without image data
        std::string name = f.filename().string();
        expect_same_in_slices(z, name, 4, 0, 4096);
        expect_same_in_slices(z, name, 4, 64, 96);
        expect_same_in_slices(with_junk(z, 7), name + " + junk", 4, 16, 40);
        expect_same_in_slices(with_junk(z, 3), name + " + junk", 4, 1, 7);
    }
}

TEST(InflateBackEnd, BenchCorpusStreamsInRandomSlicesAsZlib) {
    fs::path corpus = ZEDARA_BENCH_CORPUS;
    std::vector<fs::path> files = pngs_in(fs::is_directory(corpus) ? corpus.string() : "");
    ASSERT_FALSE(files.empty()) << "no bench corpus at " << corpus;
    for (const fs::path &f : files) {
        Bytes z = ztest::idat_stream(ztest::read_file(f));
        expect_same_in_slices(with_junk(z, 5), f.filename().string(), 1, 8192, 65536);
    }
}

// Streams zlib makes in every block kind, with and without bytes after the end.
TEST(InflateBackEnd, EveryBlockKindAndEndingAsZlib) {
    std::mt19937 rng(7);
    Bytes text;
    // In each run of 251 bytes the first 40 are random and the others follow a pattern of period
    // 13, so the data offers both literals and long matches. The fixed seed makes it the same on
    // each run.
    for (int i = 0; i < 200000; ++i) text.push_back(uint8_t(i % 251 < 40 ? rng() : i % 13));
    struct Kind {
        int level, strategy;
        size_t size;
    };
    // 70000 bytes at level 0 do not fit in one stored block, which holds at most 65535. Z_FIXED
    // forces the fixed codes, Z_HUFFMAN_ONLY leaves out matches and Z_RLE uses distance 1 only.
    // Sizes 0 and 1 cover streams with almost no data.
    const Kind kinds[] = {{0, Z_DEFAULT_STRATEGY, 70000},
                          {1, Z_FIXED, 200000},
                          {6, Z_DEFAULT_STRATEGY, 200000},
                          {9, Z_HUFFMAN_ONLY, 50000},
                          {6, Z_RLE, 100000},
                          {6, Z_DEFAULT_STRATEGY, 0},
                          {6, Z_DEFAULT_STRATEGY, 1},
                          {9, Z_DEFAULT_STRATEGY, 300}};
    for (const Kind &k : kinds) {
        z_stream zs{};
        ASSERT_EQ(deflateInit2(&zs, k.level, Z_DEFLATED, 15, 8, k.strategy), Z_OK);
        // Asked after deflateInit2 because the bound depends on the settings. With this much room
        // a single Z_FINISH call can complete the stream.
        Bytes z(deflateBound(&zs, uLong(k.size)));
        zs.next_in = text.data();
        zs.avail_in = uInt(k.size);
        zs.next_out = z.data();
        zs.avail_out = uInt(z.size());
        ASSERT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
        // Cuts off the unused room, which would otherwise count as bytes after the end in the runs
        // without junk.
        z.resize(zs.total_out);
        deflateEnd(&zs);
        std::string name = "level " + std::to_string(k.level) + " strategy " +
                           std::to_string(k.strategy) + " size " + std::to_string(k.size);
        for (size_t junk : {0, 1, 4, 9}) {
            Bytes j = with_junk(z, junk);
            expect_same_in_slices(j, name, 3, 0, 1 << 20);
            expect_same_in_slices(j, name, 6, 3, 11);
            expect_same_in_slices(j, name, 3, 5000, 300);
        }
    }
}

// ---- broken streams ----

// Deflate bits, least significant first; Huffman codes go most significant first.
struct BitWriter {
    Bytes b;
    // Between calls acc holds n bits waiting for a full byte, with n from 0 to 7.
    uint32_t acc = 0;
    int n = 0;
    // Appends the low bits of v, lowest first. put(1, 1).put(1, 2) gives the bits 1, 1, 0: a final
    // block with fixed codes, leaving acc = 3 and n = 3.
    BitWriter &put(uint32_t v, int bits) {
        for (int i = 0; i < bits; ++i) {
            acc |= ((v >> i) & 1u) << n;
            if (++n == 8) b.push_back(uint8_t(acc)), acc = 0, n = 0;
        }
        return *this;
    }
    // Passes the bits to put() one by one from the top, since Huffman codes are packed the other
    // way round than numbers.
    BitWriter &code(uint32_t c, int len) {
        for (int i = len - 1; i >= 0; --i) put((c >> i) & 1u, 1);
        return *this;
    }
    // a symbol of the fixed literal/length code
    BitWriter &fixed(int sym) {
        // sym must be 0 to 287. 'A' (65) becomes 0x71 in 8 bits, 257 becomes 1 in 7 bits, and 286
        // becomes 0xc6 in 8 bits: it has a code although no valid stream may use it.
        if (sym < 144) return code(0x30 + sym, 8);
        if (sym < 256) return code(0x190 + sym - 144, 9);
        if (sym < 280) return code(sym - 256, 7);
        return code(0xc0 + sym - 280, 8);
    }
    Bytes done() {
        // Fills the last byte up with zero bits; on a byte boundary nothing is added.
        if (n) b.push_back(uint8_t(acc)), acc = 0, n = 0;
        return b;
    }
};

// Adds the two header bytes and the checksum, most significant byte first. The checksum is taken
// from the caller, not computed; the streams built here are meant to fail before it is read.
Bytes zlib_wrapped(const Bytes &deflate_data, uint32_t adler) {
    Bytes z(deflate_data.size() + 6);
    // Read as one number the header must be a multiple of 31: 0x789c is 30876 = 31 * 996.
    z[0] = 0x78, z[1] = 0x9c;
    std::copy(deflate_data.begin(), deflate_data.end(), z.begin() + 2);
    for (int i = 0; i < 4; ++i)
        z[deflate_data.size() + 2 + size_t(i)] = uint8_t(adler >> (24 - 8 * i));
    return z;
}

Bytes compressed(const Bytes &data) {
    // n goes in as the capacity and comes back as the compressed size, to which z is then cut.
    uLongf n = compressBound(uLong(data.size()));
    Bytes z(n);
    compress2(z.data(), &n, data.data(), uLong(data.size()), 6);
    z.resize(n);
    return z;
}

struct Broken {
    const char *name;
    Bytes stream;
};

std::vector<Broken> broken_streams() {
    Bytes good = compressed(Bytes(5000, 'x'));
    std::vector<Broken> v;
    Bytes z = good;
    // Flipping the lowest bit breaks the multiple of 31 and leaves method and window size intact.
    z[1] ^= 1;
    v.push_back({"header check", z});
    // 0x7785 is 31 * 987 and 0x8898 in the next entry is 31 * 1128, so both pass the header check
    // and fail only on method or window size.
    v.push_back({"method 7", Bytes{0x77, 0x85, 0, 0}});
    v.push_back({"window 2^16", Bytes{0x88, 0x98, 0, 0}});
    z = good;
    // The last byte belongs to the Adler-32, so all data is decoded before the fault is found.
    z.back() ^= 0x10;
    v.push_back({"wrong Adler-32", z});
    v.push_back({"truncated in the data", Bytes(good.begin(), good.begin() + 6)});
    v.push_back({"truncated in the trailer", Bytes(good.begin(), good.end() - 2)});
    v.push_back({"header only", Bytes{0x78, 0x9c}});
    v.push_back({"junk after the end", with_junk(good, 6)});
    // 0x78bb passes the header check and has the dictionary bit 0x20 set. Four bytes of dictionary
    // checksum follow, then an empty fixed block that is not reached without the dictionary.
    v.push_back({"dictionary wanted", Bytes{0x78, 0xbb, 0, 0, 0, 1, 3, 0}});
    // distance before the start of the output, in the first and a later symbol
    v.push_back({"distance too far back",
                 zlib_wrapped(BitWriter().put(1, 1).put(1, 2).fixed(257).code(0, 5).done(), 1)});
    // One byte has been written, but distance code 4 with its extra bit 0 means a distance of 5.
    v.push_back(
        {"distance too far back after a literal",
         zlib_wrapped(BitWriter().put(1, 1).put(1, 2).fixed('A').fixed(257).code(4, 5).done(), 1)});
    // a code length code over-subscribed: 19 codes of length 1
    BitWriter cl;
    // Final block, dynamic codes, then the counts in their stored form: 0 for 257 literal/length
    // codes, 0 for one distance code, 15 for 19 code length codes.
    cl.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(15, 4);
    for (int i = 0; i < 19; ++i) cl.put(1, 3);
    v.push_back({"code lengths set", zlib_wrapped(cl.put(0, 16).done(), 1)});
    return v;
}

// Does one of the two runs per call: single input bytes into windows of up to 64 bytes, or all
// input at once into windows of up to 65536.
Outcome whole_then_bytewise(const Inflater &inf, const Bytes &z, bool bytewise) {
    return bytewise ? run(inf, z, 1, 1, 64) : run(inf, z, 1, 0, 1 << 16);
}

TEST(InflateBackEnd, BrokenStreamsGiveZlibsCodeAndText) {
    for (const Broken &b : broken_streams())
        for (bool bytewise : {false, true}) {
            Outcome want = whole_then_bytewise(zlib_inflater, b.stream, bytewise);
            Outcome got = whole_then_bytewise(back_end, b.stream, bytewise);
            // Code, text and output must agree; left and total_out are not compared here.
            EXPECT_EQ(got.last, want.last) << b.name << (bytewise ? " bytewise" : "");
            EXPECT_EQ(got.msg, want.msg) << b.name << (bytewise ? " bytewise" : "");
            EXPECT_EQ(got.out, want.out) << b.name << (bytewise ? " bytewise" : "");
        }
}

// ISA-L reports block header faults as one and codes without a symbol as
// one; within the first 32 KiB of output, which zlib decodes, the text is
// zlib's own; later, one of zlib's.
TEST(InflateBackEnd, FaultsIsalFoldsFailWithAZlibText) {
    BitWriter nlen;
    nlen.put(1, 1).put(0, 2);
    Bytes stored = nlen.done();
    for (uint8_t b : {5, 0, 0, 0}) stored.push_back(b);
    BitWriter many;
    many.put(1, 1).put(2, 2).put(30, 5).put(0, 5).put(15, 4);
    for (int i = 0; i < 19; ++i) many.put(0, 3);
    // clang-format off
    const Broken folded[] = {
        {"block type 3", zlib_wrapped(BitWriter().put(1, 1).put(3, 2).put(0, 16).done(), 1)},
        {"stored lengths", zlib_wrapped(stored, 1)},
        {"too many length symbols", zlib_wrapped(many.put(0, 16).done(), 1)},
        {"literal/length code 286", zlib_wrapped(BitWriter().put(1, 1).put(1, 2).fixed(286).put(0, 16).done(), 1)},
        {"distance code 30", zlib_wrapped(BitWriter().put(1, 1).put(1, 2).fixed('A').fixed(257).code(30, 5).put(0, 16).done(), 1)},
    };
    // clang-format on
    for (const Broken &b : folded) {
        Outcome want = run(zlib_inflater, b.stream, 1, 0, 1 << 16);
        Outcome got = run(back_end, b.stream, 1, 0, 1 << 16);
        EXPECT_EQ(want.last, Z_DATA_ERROR) << b.name;
        EXPECT_EQ(got.last, Z_DATA_ERROR) << b.name;
        EXPECT_EQ(got.out, want.out) << b.name;
        EXPECT_EQ(got.msg, want.msg) << b.name;
    }
}

// ---- one long first block ----

// One fixed-code block: the literals of `text`, and a match of length 10 at
// `distance` after the first `match_at` of them (none when `distance` is 0).
Bytes fixed_block(const Bytes &text, size_t match_at, int distance, bool last = true) {
    BitWriter w;
    w.put(last ? 1 : 0, 1).put(1, 2);
    for (size_t i = 0; i < text.size(); ++i) {
        if (i == match_at && distance != 0) {
            w.fixed(264);  // length 10
            if (distance == 32768)
                w.code(29, 5).put(8191, 13);
            else
                w.code(21, 5).put(uint32_t(distance - 1537), 9);  // 1537..2048
        }
        w.fixed(text[i]);
    }
    w.fixed(256);
    return w.done();
}

Bytes noise(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto &c : b) c = uint8_t(rng() % 200);
    return b;
}

// A distance reaching before the start inside one long first block, early,
// just under 32 KiB, and one reaching the very start just past it (valid).
TEST(InflateBackEnd, FarDistancesInALongFirstBlockAsZlib) {
    const Bytes text = noise(120000, 11);
    struct Case {
        size_t at;
        int distance;
    };
    const Case cases[] = {{1000, 2000},   {2047, 2048},   {32000, 32768}, {32767, 32768},
                          {32768, 32768}, {40000, 32768}, {0, 0}};
    for (const Case &c : cases) {
        Bytes z = zlib_wrapped(fixed_block(text, c.at, c.distance), 1);
        // the right Adler-32, so that the valid ones end cleanly
        Outcome plain = run(zlib_inflater, z, 1, 0, 1 << 20);
        uint32_t adler = uint32_t(adler32(1, plain.out.data(), uInt(plain.out.size())));
        z = zlib_wrapped(fixed_block(text, c.at, c.distance), adler);
        std::string name =
            "match at " + std::to_string(c.at) + " distance " + std::to_string(c.distance);
        const bool bad = c.distance != 0 && size_t(c.distance) > c.at;
        EXPECT_EQ(run(zlib_inflater, z, 1, 0, 1 << 20).last, bad ? Z_DATA_ERROR : Z_STREAM_END)
            << name;
        expect_same_in_slices(z, name, 2, 0, 1 << 20);
        expect_same_in_slices(z, name, 3, 3000, 5000);
        expect_same_in_slices(z, name, 2, 7, 300);
    }
}

// A code set zlib refuses (an incomplete literal/length code; ISA-L takes
// some) in a second block, within the first 32 KiB.
TEST(InflateBackEnd, IncompleteCodeSetEarlyAsZlib) {
    const Bytes text = noise(5000, 5);
    BitWriter w;
    w.put(0, 1).put(1, 2);
    for (uint8_t c : text) w.fixed(c);
    w.fixed(256);
    // dynamic, last: 257 literal/length codes, 1 distance code, 18 code length codes
    w.put(1, 1).put(2, 2).put(0, 5).put(0, 5).put(14, 4);
    // code length code lengths in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    const int cl[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
    for (int l : cl) w.put(uint32_t(l), 3);
    // codes: 0 -> 00, 1 -> 01, 2 -> 10, 18 -> 11
    w.code(3, 2).put(65 - 11, 7);   // 0..64 unused
    w.code(1, 2);                   // 'A': length 1
    w.code(3, 2).put(138 - 11, 7);  // 66..203
    w.code(3, 2).put(52 - 11, 7);   // 204..255
    w.code(2, 2);                   // end of block: length 2 (1/2 + 1/4: incomplete)
    w.code(1, 2);                   // one distance code of length 1
    for (int i = 0; i < 3000; ++i) w.code(0, 1);
    w.code(2, 2);
    Bytes z = zlib_wrapped(w.done(), 1);
    Outcome want = run(zlib_inflater, z, 1, 0, 1 << 20);
    EXPECT_EQ(want.last, Z_DATA_ERROR);
    EXPECT_EQ(want.msg, "invalid literal/lengths set");
    EXPECT_EQ(want.out.size(), 5000u);
    expect_same_in_slices(z, "incomplete code set", 2, 0, 1 << 20);
    expect_same_in_slices(z, "incomplete code set", 3, 100, 700);
}

// One dynamic block of literals under 255 with complete codes (0..254 in
// 8 bits, 255 and the end in 9; two distance codes of 1 bit).
void dynamic_block(BitWriter &w, const Bytes &text, bool last) {
    w.put(last ? 1 : 0, 1).put(2, 2).put(0, 5).put(1, 5).put(14, 4);
    // code length code lengths in their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
    const int cl[18] = {0, 0, 0, 0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (int l : cl) w.put(uint32_t(l), 3);
    // codes: 8 -> 0, 1 -> 10, 9 -> 11
    for (int i = 0; i < 255; ++i) w.code(0, 1);
    w.code(3, 2).code(3, 2).code(2, 2).code(2, 2);
    for (uint8_t c : text) w.code(c, 8);
    w.code(511, 9);
}

Bytes dynamic_block(const Bytes &text) {
    BitWriter w;
    dynamic_block(w, text, true);
    return w.done();
}

// A stream of one long block ISA-L takes (a dynamic one with complete
// codes) leaves zlib after 32 KiB of output, mid-block.
TEST(InflateBackEnd, LongFirstBlockGoesToIsalMidBlock) {
    const Bytes text = noise(200000, 3);
    Bytes z =
        zlib_wrapped(dynamic_block(text), uint32_t(adler32(1, text.data(), uInt(text.size()))));
    for (uInt window : {1u, 777u, 40000u, 1u << 20}) {
        z_stream zs{};
        ASSERT_EQ(iz::inflateInit_(&zs, ZLIB_VERSION, int(sizeof zs)), Z_OK);
        Bytes out(text.size() + 10);
        zs.next_in = z.data(), zs.avail_in = uInt(z.size());
        int r = Z_OK;
        while (r == Z_OK && zs.total_out < out.size()) {
            zs.next_out = out.data() + zs.total_out;
            zs.avail_out = std::min<uInt>(window, uInt(out.size() - zs.total_out));
            r = iz::inflate(&zs, Z_NO_FLUSH);
            if (zs.total_out > 40000 && r == Z_OK) {
                EXPECT_TRUE(iz::on_isal_alone(&zs)) << "window " << window;
            }
        }
        EXPECT_EQ(r, Z_STREAM_END) << "window " << window;
        EXPECT_EQ(zs.total_out, text.size());
        EXPECT_EQ(zs.avail_in, 0u);
        EXPECT_TRUE(std::equal(text.begin(), text.end(), out.begin())) << "window " << window;
        EXPECT_EQ(iz::inflateEnd(&zs), Z_OK);
    }
    expect_same_in_slices(z, "long first block", 3, 5000, 3000);
}

// ---- faults and ends past the first 32 KiB ----

// Blocks after 45,000 bytes of output (a fixed block, then one ISA-L
// takes), each as zlib gives it: refused at its header, failing on a code,
// or decoded; and every stream cut short anywhere after 32 KiB.
TEST(InflateBackEnd, LateBlocksAndCutsAsZlib) {
    const Bytes text = noise(40000, 21), more = noise(5000, 22);
    auto after_prefix = [&](BitWriter &w) {
        w.put(0, 1).put(1, 2);
        for (uint8_t c : text) w.fixed(c);
        w.fixed(256);
        dynamic_block(w, more, false);
    };
    // dynamic header, last: 257 literal/length codes, `ndist` distance
    // codes, 18 code length codes with lengths 2 for 0, 1, 2 and 18
    auto dynamic_head = [](BitWriter &w, int ndist) {
        w.put(1, 1).put(2, 2).put(0, 5).put(uint32_t(ndist - 1), 5).put(14, 4);
        const int cl[18] = {0, 0, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 2};
        for (int l : cl) w.put(uint32_t(l), 3);
    };
    struct Case {
        const char *name;
        void (*block)(BitWriter &, void (*)(BitWriter &, int));
    };
    const Case cases[] = {
        {"incomplete literal/length code",
         [](BitWriter &w, void (*head)(BitWriter &, int)) {
             head(w, 1);
             // 0..64 unused, 'A' length 1, 66..255 unused, end length 2
             w.code(3, 2).put(65 - 11, 7).code(1, 2).code(3, 2).put(138 - 11, 7);
             w.code(3, 2).put(52 - 11, 7).code(2, 2).code(1, 2);
             for (int i = 0; i < 300; ++i) w.code(0, 1);
             w.code(2, 2);
         }},
        {"no end-of-block code",
         [](BitWriter &w, void (*head)(BitWriter &, int)) {
             head(w, 1);
             // 0 and 1 in 1 bit (complete), 2..256 unused, one distance code
             w.code(1, 2).code(1, 2).code(3, 2).put(138 - 11, 7).code(3, 2).put(117 - 11, 7);
             w.code(1, 2);
             for (int i = 0; i < 300; ++i) w.code(i & 1, 1);
         }},
        {"one distance code (valid)",
         [](BitWriter &w, void (*head)(BitWriter &, int)) {
             head(w, 1);
             // 'A' and the end in 1 bit, one distance code of 1 bit
             w.code(3, 2).put(65 - 11, 7).code(1, 2).code(3, 2).put(138 - 11, 7);
             w.code(3, 2).put(52 - 11, 7).code(1, 2).code(1, 2);
             for (int i = 0; i < 300; ++i) w.code(0, 1);
             w.code(1, 1);
         }},
        {"literal/length code 286",
         [](BitWriter &w, void (*)(BitWriter &, int)) {
             w.put(1, 1).put(1, 2);
             for (int i = 0; i < 300; ++i) w.fixed('B');
             w.fixed(286).put(0, 16);
         }},
        {"distance code 30",
         [](BitWriter &w, void (*)(BitWriter &, int)) {
             w.put(1, 1).put(1, 2);
             for (int i = 0; i < 300; ++i) w.fixed('B');
             w.fixed(257).code(30, 5).put(0, 16);
         }},
    };
    for (const Case &c : cases) {
        BitWriter w;
        after_prefix(w);
        c.block(w, dynamic_head);
        Bytes z = zlib_wrapped(w.done(), 1);
        // the right Adler-32, so that the valid one ends cleanly
        Outcome plain = run(zlib_inflater, z, 1, 0, 1 << 20);
        z = zlib_wrapped(Bytes(z.begin() + 2, z.end() - 4),
                         uint32_t(adler32(1, plain.out.data(), uInt(plain.out.size()))));
        expect_same_in_slices(z, c.name, 2, 0, 1 << 20);
        expect_same_in_slices(z, c.name, 3, 3000, 700);
        expect_same_in_slices(z, c.name, 2, 9, 300);
    }
    // Cut anywhere past 32 KiB of output: the same bytes before the same stop.
    BitWriter w;
    after_prefix(w);
    dynamic_block(w, more, true);
    const Bytes z = zlib_wrapped(w.done(), 1);
    for (size_t cut = 36000; cut < z.size(); cut += 37)
        expect_same_in_slices(Bytes(z.begin(), z.begin() + long(cut)), "cut", 1, 700, 5000);
}

TEST(InflateBackEnd, ResetStartsANewStreamAndEndAfterAnError) {
    Bytes a = compressed(Bytes(3000, 'a')), b = compressed(Bytes(100, 'b'));
    for (const Inflater *inf : {&zlib_inflater, &back_end}) {
        z_stream zs{};
        ASSERT_EQ(inf->init(&zs, ZLIB_VERSION, int(sizeof zs)), Z_OK);
        Bytes out(4000);
        // 0x789d is not a multiple of 31, so the stream fails in its header.
        Bytes bad = {0x78, 0x9d};
        zs.next_in = bad.data(), zs.avail_in = 2, zs.next_out = out.data(), zs.avail_out = 4000;
        EXPECT_EQ(inf->inflate(&zs, Z_NO_FLUSH), Z_DATA_ERROR) << inf->name;
        EXPECT_EQ(inf->inflate(&zs, Z_NO_FLUSH), Z_DATA_ERROR) << inf->name;  // stays failed
        for (const Bytes *s : {&a, &b}) {
            // The first reset has to clear a failed stream, the second a finished one; both must
            // also drop the old error text.
            EXPECT_EQ(inf->reset(&zs), Z_OK);
            EXPECT_EQ(zs.msg, nullptr);
            zs.next_in = const_cast<Bytef *>(s->data()), zs.avail_in = uInt(s->size());
            zs.next_out = out.data(), zs.avail_out = 4000;
            EXPECT_EQ(inf->inflate(&zs, Z_NO_FLUSH), Z_STREAM_END) << inf->name;
            // A further call after the end, without input, repeats Z_STREAM_END and must not
            // change the totals checked below.
            EXPECT_EQ(inf->inflate(&zs, Z_NO_FLUSH), Z_STREAM_END) << inf->name;
            // The totals start again at each reset: the second stream gives 100, not 3100.
            EXPECT_EQ(zs.total_out, s == &a ? 3000u : 100u);
            EXPECT_EQ(zs.total_in, s->size());
            EXPECT_EQ(zs.adler, adler32(1, out.data(), uInt(zs.total_out)));
        }
        EXPECT_EQ(inf->end(&zs), Z_OK);
    }
}

TEST(InflateBackEnd, StreamsZlibInitialisedAreHandedToZlib) {
    Bytes z = compressed(Bytes(1000, 'q'));
    z_stream zs{};
    ASSERT_EQ(inflateInit2(&zs, -15), Z_OK);  // raw deflate: zlib's state
    Bytes out(2000);
    // Skips the 2-byte header and leaves out the 4-byte checksum, as raw deflate has neither.
    zs.next_in = z.data() + 2, zs.avail_in = uInt(z.size() - 6);
    zs.next_out = out.data(), zs.avail_out = 2000;
    EXPECT_EQ(iz::inflate(&zs, Z_NO_FLUSH), Z_STREAM_END);
    EXPECT_EQ(zs.total_out, 1000u);
    // Reset and end, like inflate above, have to cope with a state that the back end did not
    // create.
    EXPECT_EQ(iz::inflateReset(&zs), Z_OK);
    EXPECT_EQ(iz::inflateEnd(&zs), Z_OK);
}

TEST(InflateBackEnd, InitialisationChecksAsZlib) {
    z_stream zs{};
    // zlib compares the first character of the version and the size of z_stream, which guards
    // against a caller built with another layout.
    EXPECT_EQ(iz::inflateInit_(&zs, "2.0", int(sizeof zs)), Z_VERSION_ERROR);
    EXPECT_EQ(iz::inflateInit_(&zs, ZLIB_VERSION, int(sizeof zs) - 8), Z_VERSION_ERROR);
    EXPECT_EQ(iz::inflateInit_(nullptr, ZLIB_VERSION, int(sizeof zs)), Z_STREAM_ERROR);
    ASSERT_EQ(iz::inflateInit_(&zs, ZLIB_VERSION, int(sizeof zs)), Z_OK);
    // A call with no output buffer is refused, but the stream stays valid and must still be ended.
    zs.next_out = nullptr;
    EXPECT_EQ(iz::inflate(&zs, Z_NO_FLUSH), Z_STREAM_ERROR);
    EXPECT_EQ(iz::inflateEnd(&zs), Z_OK);
}

TEST(InflateBackEnd, DictionaryStreamsAsZlib) {
    Bytes dict(300, 'd'), data(2000, 'd');
    z_stream d{};
    ASSERT_EQ(deflateInit(&d, 6), Z_OK);
    deflateSetDictionary(&d, dict.data(), uInt(dict.size()));
    Bytes z(4096);
    d.next_in = data.data(), d.avail_in = uInt(data.size()), d.next_out = z.data(),
    d.avail_out = 4096;
    ASSERT_EQ(deflate(&d, Z_FINISH), Z_STREAM_END);
    z.resize(d.total_out);
    deflateEnd(&d);
    for (int (*set)(z_streamp, const Bytef *, uInt) :
         {::inflateSetDictionary, iz::inflateSetDictionary}) {
        bool zlib = set == ::inflateSetDictionary;
        z_stream zs{};
        ASSERT_EQ((zlib ? ::inflateInit_ : iz::inflateInit_)(&zs, ZLIB_VERSION, int(sizeof zs)),
                  Z_OK);
        auto inf = zlib ? ::inflate : iz::inflate;
        Bytes out(3000);
        zs.next_in = z.data(), zs.avail_in = uInt(z.size()), zs.next_out = out.data(),
        zs.avail_out = 3000;
        zs.data_type = 12345;  // zlib leaves it there
        EXPECT_EQ(inf(&zs, Z_NO_FLUSH), Z_NEED_DICT);
        EXPECT_EQ(zs.data_type, 12345);
        EXPECT_EQ(zs.adler, adler32(1, dict.data(), uInt(dict.size())));
        EXPECT_EQ(set(&zs, dict.data(), 10), Z_DATA_ERROR);
        EXPECT_EQ(set(&zs, dict.data(), uInt(dict.size())), Z_OK);
        EXPECT_EQ(inf(&zs, Z_NO_FLUSH), Z_STREAM_END);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + long(zs.total_out)), data);
        (zlib ? ::inflateEnd : iz::inflateEnd)(&zs);
    }
}

TEST(InflateBackEnd, Crc32AsZlib) {
    std::mt19937 rng(3);
    Bytes data(100000);
    for (auto &b : data) b = uint8_t(rng());
    // For a null buffer zlib returns the initial value 0, whatever checksum and length are passed,
    // so 12345 is dropped in the next line.
    EXPECT_EQ(iz::crc32(0, nullptr, 0), ::crc32(0, nullptr, 0));
    EXPECT_EQ(iz::crc32(12345, nullptr, 10), ::crc32(12345, nullptr, 10));
    uLong a = 0, b = 0;
    for (size_t at = 0; at < data.size();) {
        // Pieces of 0 to 8999 bytes. A piece of length 0 must leave the checksum unchanged; the
        // loop then just draws again.
        uInt n = uInt(std::min<size_t>(rng() % 9000, data.size() - at));
        a = iz::crc32(a, data.data() + at, n);
        b = ::crc32(b, data.data() + at, n);
        ASSERT_EQ(a, b) << "at " << at;
        at += n;
    }
}

// ---- raw streams, preset windows, primed starts, Z_BLOCK ----

// A part of a stream: `size` bytes deflated at `level` and `strategy`, then
// `flush` (a block's end for Z_SYNC_FLUSH and Z_FULL_FLUSH, an empty stored
// block after it too).
struct Segment {
    int level, strategy;
    size_t size;
    int flush;
};

Bytes deflated(const Bytes &text, int window_bits, const Bytes &dict,
               const std::vector<Segment> &segments) {
    z_stream zs{};
    EXPECT_EQ(
        deflateInit2(&zs, segments[0].level, Z_DEFLATED, window_bits, 8, segments[0].strategy),
        Z_OK);
    if (!dict.empty()) deflateSetDictionary(&zs, dict.data(), uInt(dict.size()));
    Bytes z(deflateBound(&zs, uLong(text.size())) + 64 * segments.size());
    zs.next_out = z.data();
    zs.avail_out = uInt(z.size());
    size_t at = 0;
    for (const Segment &g : segments) {
        if (at + g.size > text.size()) {
            ADD_FAILURE() << "text too short";
            break;
        }
        deflateParams(&zs, g.level, g.strategy);
        zs.next_in = const_cast<Bytef *>(text.data() + at);
        zs.avail_in = uInt(g.size);
        at += g.size;
        EXPECT_NE(deflate(&zs, g.flush), Z_STREAM_ERROR);
    }
    z.resize(zs.total_out);
    deflateEnd(&zs);
    return z;
}

// Text that deflates into long dynamic blocks, with matches into a
// dictionary made of its own start.
Bytes mixed_text(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i % 97 < 30 ? rng() % 64 : (i * 7) % 13 + 'a');
    return b;
}

// The block ends of the raw stream `z`, as zlib's Z_BLOCK stops give them:
// the bit after each, and the output before it.
struct BlockEnd {
    uint64_t bit;
    size_t made;
};
std::vector<BlockEnd> block_ends(const Bytes &z, int window_bits) {
    std::vector<BlockEnd> ends;
    z_stream zs{};
    EXPECT_EQ(inflateInit2(&zs, window_bits), Z_OK);
    Bytes out(1 << 20);
    zs.next_in = const_cast<Bytef *>(z.data()), zs.avail_in = uInt(z.size());
    zs.next_out = out.data(), zs.avail_out = uInt(out.size());
    while (inflate(&zs, Z_BLOCK) == Z_OK)
        if (zs.data_type & 128)
            ends.push_back({8 * zs.total_in - (zs.data_type & 7), zs.total_out});
    inflateEnd(&zs);
    return ends;
}

// The rest of `z` from the first block end past `skip` that is not at a
// byte's start, as a caller resuming there gives it: the bits of that byte
// primed, the last `window` bytes of the output before preset.
Bytes resumed(const Bytes &z, const Bytes &text, size_t skip, size_t window, Start &start,
              size_t *made) {
    for (const BlockEnd &e : block_ends(z, start.window_bits)) {
        if (e.made < skip || e.bit % 8 == 0) continue;
        const size_t from = e.made - std::min(window, e.made);
        start.dictionary = Bytes(text.begin() + long(from), text.begin() + long(e.made));
        start.prime_bits = int(8 - e.bit % 8);
        start.prime_value = z[e.bit / 8] >> (e.bit % 8);
        *made = e.made;
        return Bytes(z.begin() + long(e.bit / 8) + 1, z.end());
    }
    ADD_FAILURE() << "no block end past " << skip;
    return z;
}

const std::vector<Segment> every_kind = {{6, Z_DEFAULT_STRATEGY, 50000, Z_SYNC_FLUSH},
                                         {0, Z_DEFAULT_STRATEGY, 3000, Z_FULL_FLUSH},
                                         {1, Z_FIXED, 20000, Z_BLOCK},
                                         {6, Z_DEFAULT_STRATEGY, 90000, Z_PARTIAL_FLUSH},
                                         {9, Z_HUFFMAN_ONLY, 8000, Z_SYNC_FLUSH},
                                         {6, Z_DEFAULT_STRATEGY, 29000, Z_FINISH}};

// Raw streams with and without a preset window, from their start or from
// a block's end inside a byte (the bits before primed), and zlib streams,
// in every block kind: the same bytes, stops at the same block ends with
// the same data_type and total_in, the same end, for Z_BLOCK and for plain
// calls.
TEST(InflateBackEnd, RawPresetPrimedAndBlockStopsAsZlib) {
    const Bytes text = mixed_text(200000, 9);
    struct Case {
        const char *name;
        int window_bits;
        size_t window;  // preset: the text after the stream's, or the output before
        size_t resume;  // 0: from the start, else from a block end past this output
        std::vector<Segment> segments;
    };
    const std::vector<Case> cases = {
        {"zlib, every block kind", MAX_WBITS, 0, 0, every_kind},
        {"raw, every block kind", -MAX_WBITS, 0, 0, every_kind},
        {"raw, 32 KiB window", -MAX_WBITS, 32768, 0, every_kind},
        {"raw, 32 KiB window, one block",
         -MAX_WBITS,
         32768,
         0,
         {{6, Z_DEFAULT_STRATEGY, 60000, Z_FINISH}}},
        {"raw, 300-byte window", -MAX_WBITS, 300, 0, every_kind},
        {"raw, window 2^10", -10, 0, 0, every_kind},
        {"raw, window 2^9, 300-byte window", -9, 300, 0, every_kind},
        {"resumed at a block end past 60000", -MAX_WBITS, 32768, 60000, every_kind},
        {"resumed at a block end past 100, short window", -MAX_WBITS, 5000, 100, every_kind},
        {"resumed in a fixed block run",
         -MAX_WBITS,
         32768,
         53000,
         {{6, Z_DEFAULT_STRATEGY, 53000, Z_PARTIAL_FLUSH},
          {1, Z_FIXED, 30000, Z_PARTIAL_FLUSH},
          {6, Z_DEFAULT_STRATEGY, 70000, Z_FINISH}}},
    };
    for (const Case &c : cases) {
        Start start;
        start.window_bits = c.window_bits;
        Bytes z;
        if (c.resume == 0) {
            start.dictionary = Bytes(text.begin() + 100000, text.begin() + 100000 + long(c.window));
            z = deflated(text, c.window_bits, start.dictionary, c.segments);
        } else {
            size_t made = 0;
            z = resumed(deflated(text, c.window_bits, {}, c.segments), text, c.resume, c.window,
                        start, &made);
        }
        for (int flush : {Z_BLOCK, Z_NO_FLUSH}) {
            const Outcome whole = run(zlib_inflater, z, 1, 0, 1 << 20, flush, start);
            ASSERT_EQ(whole.last, Z_STREAM_END) << c.name;
            if (flush == Z_BLOCK) {
                EXPECT_GE(whole.stops.size(), c.resume ? 2u : c.segments.size()) << c.name;
            }
            for (const Bytes &in : {z, with_junk(z, 5)}) {
                expect_same_in_slices(in, c.name, 2, 0, 1 << 20, flush, start);
                expect_same_in_slices(in, c.name, 2, 5000, 3000, flush, start);
                expect_same_in_slices(in, c.name, 2, 9, 200, flush, start);
            }
        }
    }
}

// With a whole window preset, ISA-L takes the first dynamic block at once,
// and gives the rest of the stream from a block end inside a byte.
TEST(InflateBackEnd, PresetWindowGoesToIsalAtOnce) {
    const Bytes text = mixed_text(200000, 4);
    Start start;
    start.window_bits = -MAX_WBITS;
    size_t made = 0;
    const Bytes z =
        resumed(deflated(text, -MAX_WBITS, {}, every_kind), text, 60000, 32768, start, &made);
    z_stream zs{};
    ASSERT_EQ(iz::inflateInit2_(&zs, -MAX_WBITS, ZLIB_VERSION, int(sizeof zs)), Z_OK);
    ASSERT_EQ(iz::inflateSetDictionary(&zs, start.dictionary.data(), 32768), Z_OK);
    ASSERT_EQ(iz::inflatePrime(&zs, start.prime_bits, start.prime_value), Z_OK);
    Bytes out(text.size() - made);
    zs.next_in = const_cast<Bytef *>(z.data()), zs.avail_in = uInt(z.size());
    zs.next_out = out.data(), zs.avail_out = 1000;
    EXPECT_EQ(iz::inflate(&zs, Z_NO_FLUSH), Z_OK);
    EXPECT_TRUE(iz::on_isal_alone(&zs));
    zs.avail_out = uInt(out.size() - zs.total_out);
    EXPECT_EQ(iz::inflate(&zs, Z_NO_FLUSH), Z_STREAM_END);
    EXPECT_TRUE(std::equal(out.begin(), out.end(), text.begin() + long(made)));
    EXPECT_EQ(iz::inflateEnd(&zs), Z_OK);
}

// Broken raw streams, with and without a window: zlib's code, text and
// bytes, for Z_BLOCK and plain calls.
TEST(InflateBackEnd, BrokenRawStreamsAsZlib) {
    const Bytes text = noise(200000, 8);
    BitWriter far;
    far.put(1, 1).put(1, 2);
    for (int i = 0; i < 300; ++i) far.fixed(text[size_t(i)]);
    far.fixed(264)
        .code(21, 5)
        .put(2000 - 1537, 9)
        .fixed(256);  // 2000 back: before a 1000-byte window
    const Bytes good = deflated(text, -MAX_WBITS, {}, every_kind);
    struct Case {
        const char *name;
        Bytes stream;
        size_t dictionary;
    };
    std::vector<Case> cases = {
        {"distance past the window", far.done(), 1000},
        {"distance within the window", far.done(), 2000},
        {"truncated", Bytes(good.begin(), good.begin() + long(good.size() / 2)), 32768},
        {"junk after the end", with_junk(good, 9), 0},
        {"block type 3", BitWriter().put(0, 1).put(3, 2).put(0, 16).done(), 32768},
    };
    for (const Broken &b : broken_streams())
        if (b.stream.size() > 6 && b.stream[0] == 0x78 && b.stream[1] == 0x9c)
            cases.push_back({b.name, Bytes(b.stream.begin() + 2, b.stream.end() - 4), 0});
    for (const Case &c : cases) {
        Start start;
        start.window_bits = -MAX_WBITS;
        start.dictionary = Bytes(text.begin(), text.begin() + long(c.dictionary));
        for (int flush : {Z_BLOCK, Z_NO_FLUSH}) {
            expect_same_in_slices(c.stream, c.name, 1, 0, 1 << 20, flush, start);
            expect_same_in_slices(c.stream, c.name, 2, 3, 64, flush, start);
        }
    }
}

// Every windowBits: zlib's verdict; gzip streams are zlib's.
TEST(InflateBackEnd, WindowBitsAsZlib) {
    for (int bits : {-16, -15, -8, -7, 0, 7, 8, 12, 15, 16, 31, 47, 48}) {
        z_stream a{}, b{};
        const int want = ::inflateInit2_(&a, bits, ZLIB_VERSION, int(sizeof a));
        EXPECT_EQ(iz::inflateInit2_(&b, bits, ZLIB_VERSION, int(sizeof b)), want) << bits;
        if (want == Z_OK) ::inflateEnd(&a), iz::inflateEnd(&b);
    }
    const Bytes text = mixed_text(200000, 2);
    for (int bits : {MAX_WBITS + 16, MAX_WBITS + 32, 0, 9}) {
        Start start;
        start.window_bits = bits;
        const Bytes z = deflated(text,
                                 bits == 0                ? 15
                                 : bits == MAX_WBITS + 32 ? 31
                                                          : bits,
                                 {}, every_kind);
        expect_same_in_slices(z, "windowBits " + std::to_string(bits), 2, 700, 900, Z_BLOCK, start);
    }
}

}  // namespace
