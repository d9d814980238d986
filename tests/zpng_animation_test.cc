// SPDX-License-Identifier: Zlib
// zpng and animations: info on frames and the newer chunks, decoding
// frames against the reference, encoding several inputs, recompress keeping them.
#include "support/zpng_harness.hpp"

namespace {

// ---- animation and the newer chunks ----

// `png` with `extra` (whole chunks) right after IHDR.
std::string after_ihdr(const std::string &png, const std::string &extra) {
    // 33 is the 8-byte signature plus the whole IHDR chunk: 4 bytes of length, 4 of type, 13 of
    // data and 4 of CRC. This place suits the colour chunks, which must come before PLTE and IDAT.
    return png.substr(0, 33) + extra + png.substr(33);
}

// The chunks that carry colour volume and Exif, for the files below.
const std::string cicp_chunk = chunk("cICP", std::string("\x09\x10\x00\x01", 4));
// Each be32 here holds two 16-bit chromaticities in steps of 0.00002: 0x8A48 is 35400, or 0.708,
// and 0x3908 is 14600, or 0.292. Luminance is in steps of 0.0001 cd/m², so 10000000 is 1000 and 50
// is 0.005.
const std::string mdcv_chunk =
    chunk("mDCV", be32(0x8A48'3908) + be32(0x2134'9BAA) + be32(0x1996'08FC) +  // BT.2020
                      be32(0x3D13'4042) + be32(10000000) + be32(50));          // D65, 1000 / 0.005
// The same 0.0001 steps: 400 and 150 cd/m².
const std::string clli_chunk = chunk("cLLI", be32(4000000) + be32(1500000));
// The explicit length is needed because the data holds zero bytes, at which a plain literal would
// end. It is a little-endian TIFF header pointing to offset 8, where a directory of zero entries
// follows.
const std::string exif_ii_chunk = chunk("eXIf", std::string("II\x2a\0\x08\0\0\0\0\0", 10));

// Each frame's image data size, counted from the chunk stream: the IDAT
// payloads after an fcTL, or the fdAT payloads less their sequence numbers.
std::vector<uint64_t> frame_data_sizes(const std::string &png) {
    std::vector<uint64_t> sizes;
    for (const auto &[type, data] : chunk_list(png)) {
        // Each fcTL opens a new frame. An IDAT before the first fcTL is a still image outside the
        // animation and is left out, since the list is still empty then.
        if (type == "fcTL") sizes.push_back(0);
        if (!sizes.empty() && type == "IDAT") sizes.back() += data.size();
        // The first 4 bytes of an fdAT are its sequence number, not image data.
        if (!sizes.empty() && type == "fdAT") sizes.back() += data.size() - 4;
    }
    return sizes;
}

// fcTL and fdAT chunks share one running sequence number while IDAT has none. Four frames with one
// data chunk each therefore number their fcTLs 0, 1, 3 and 5, and the fdAT of frame 1 gets 2. The
// expected text and the JSON check both rest on this.
TEST_F(Zpng, InfoShowsTheAnimation) {
    const fs::path file = pillow_animation(dir_, "alpha", "over");
    const std::string png = read_bytes(file);
    const std::vector<uint64_t> sizes = frame_data_sizes(png);
    // Must stop the test on failure, because sizes[1] is read below.
    ASSERT_EQ(sizes.size(), 4u);
    ToolRun r = run("ZPNG info " + file.string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> words = {
        "acTL length          8  crc ok   frames 4, plays 2",
        "sequence 0, width 16, height 12, x offset 0, y offset 0, delay 40/1000 s (40.0 ms), "
        "dispose none, blend over",
        "sequence 1, width 16, height 12, x offset 0, y offset 0, delay 50/1000 s (50.0 ms), "
        "dispose background, blend over",
        "sequence 3, width 16, height 12, x offset 0, y offset 0, delay 60/1000 s (60.0 ms), "
        "dispose previous, blend over",
        "fdAT length",
        "sequence 2, data " + std::to_string(sizes[1]),
    };
    // The comma joins both push_backs into one loop body. Frame 0 takes its data from IDAT, the
    // later ones from fdAT.
    for (size_t i = 0; i < sizes.size(); ++i)
        words.push_back("frame " + std::to_string(i) + ": fcTL at offset"),
            words.push_back(std::to_string(sizes[i]) + " bytes of image data in 1 " +
                            (i == 0 ? "IDAT" : "fdAT") + " chunk\n");
    for (const std::string &w : words)
        EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;

    // The shell writes the JSON to a file, which the Python check below opens by path.
    r = run("ZPNG info --json " + file.string() + " >" + (dir_ / "info.json").string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want_sizes;
    // The trailing comma this leaves is legal in the Python list it is pasted into.
    for (uint64_t v : sizes) want_sizes += std::to_string(v) + ",";
    // The first entry of ch must be acTL, so this also checks that it is listed ahead of the
    // fcTLs. Delays are checked twice, as the stored fraction and as milliseconds: 40/1000 and 40.
    const std::string code =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "ch = [c for c in d['chunks'] if c['type'] in ('acTL', 'fcTL')]\n"
        "assert ch[0]['values'] == {'frames': 4, 'plays': 2}, ch[0]\n"
        "fc = [c['values'] for c in ch[1:]]\n"
        "assert [f['delay'] for f in fc] == [[40, 1000], [50, 1000], [60, 1000], [70, 1000]], fc\n"
        "assert [f['delay_ms'] for f in fc] == [40, 50, 60, 70], fc\n"
        "assert [f['dispose'] for f in fc] == ['none', 'background', 'previous', 'none'], fc\n"
        "assert [f['blend'] for f in fc] == ['over'] * 4, fc\n"
        "assert [f['sequence'] for f in fc] == [0, 1, 3, 5], fc\n"
        "assert [f['data'] for f in d['frames']] == [" +
        want_sizes +
        "], d['frames']\n"
        "assert [f['data_chunk'] for f in d['frames']] == ['IDAT'] + ['fdAT'] * 3\n";
    EXPECT_TRUE(python_passes(dir_, code, (dir_ / "info.json").string()));

    // A still image outside the animation is not a frame: no IDAT in the list.
    ztest::Animation a = ztest::random_animation(9, 7, 8, PNG_COLOR_TYPE_RGB, false, false, 5);
    ztest::Bytes apart;
    ASSERT_TRUE(ztest::write_animation(a, apart, nullptr));
    write_bytes(dir_ / "apart.png", as_string(apart));
    r = run("ZPNG info " + (dir_ / "apart.png").string());
    ASSERT_EQ(r.status, 0) << r.err;
    // The expected sizes skip the still image's IDAT, so their count must equal the number of
    // frames and not one more.
    const std::vector<uint64_t> apart_sizes = frame_data_sizes(as_string(apart));
    ASSERT_EQ(apart_sizes.size(), a.frames.size());
    for (size_t i = 0; i < apart_sizes.size(); ++i)
        EXPECT_NE(r.out.find("frame " + std::to_string(i) + ": fcTL at offset"), std::string::npos);
    // The frame lines end in the type of their data chunk, so an IDAT there would mean that the
    // still image was listed as a frame.
    EXPECT_EQ(r.out.find(" IDAT chunk\n"), std::string::npos) << r.out;
    // No frame may be numbered one past the last.
    EXPECT_EQ(r.out.find("frame " + std::to_string(apart_sizes.size()) + ":"), std::string::npos);
}

// One chunk to insert, with what both output forms of info must say about it. The JSON check looks
// up values by the type of this chunk.
struct ChunkRowCase {
    std::string chunks;             // after IHDR of basn2c08
    std::vector<std::string> text;  // each on the chunk's line
    std::string json_check;         // a Python expression on v, the chunk's values
};

// Every case expects exit status 0, even the 3-byte eXIf: a chunk with a bad payload is reported
// as a problem in the listing and does not make info fail.
TEST_F(Zpng, InfoShowsColourVolumeAndExif) {
    const std::string base = read_bytes(suite("basn2c08.png"));
    std::vector<ChunkRowCase> cases = {
        {cicp_chunk,
         {"chunk cICP",
          "primaries 9 (BT.2020), transfer 16 (PQ), matrix 0 (identity (RGB)), "
          "range 1 (full)"},
         "v == {'primaries': 9, 'primaries_name': 'BT.2020', 'transfer': 16, 'transfer_name': "
         "'PQ', 'matrix': 0, 'matrix_name': 'identity (RGB)', 'range': 1, 'range_name': 'full'}"},
        {chunk("cICP", std::string("\x0c\x0d\x00\x00", 4)),
         {"primaries 12 (Display P3), transfer 13 (sRGB)", "range 0 (narrow)"},
         "v['primaries_name'] == 'Display P3' and v['transfer_name'] == 'sRGB'"},
        {chunk("cICP", std::string("\x01\x12\x00\x01", 4)),
         {"primaries 1 (BT.709), transfer 18 (HLG)"},
         "v['transfer_name'] == 'HLG'"},
        {chunk("cICP", std::string("\x01\x06\x00\x01", 4)), {"transfer 6 (BT.709)"}, "True"},
        {mdcv_chunk,
         {"chunk mDCV", "red x 0.70800, red y 0.29200, green x 0.17000, green y 0.79700",
          "blue x 0.13100, blue y 0.04600, white x 0.31270, white y 0.32900",
          "max luminance 1000.0000 cd/m\xC2\xB2, min luminance 0.0050 cd/m\xC2\xB2"},
         "abs(v['red_x'] - 0.708) < 1e-9 and abs(v['white_y'] - 0.329) < 1e-9 and "
         "v['max_luminance'] == 1000 and v['min_luminance'] == 0.005"},
        {clli_chunk,
         {"chunk cLLI", "max cll 400.0000 cd/m\xC2\xB2, max fall 150.0000 cd/m\xC2\xB2"},
         "v == {'max_cll': 400, 'max_fall': 150}"},
        {exif_ii_chunk,
         {"chunk eXIf length         10", "size 10, byte order II little-endian"},
         "v == {'size': 10, 'byte_order': 'II little-endian'}"},
        {chunk("eXIf", "XX\x2a"),
         {"size 3, problem: shorter than a TIFF header"},
         "'problem' in v"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const ChunkRowCase &c = cases[i];
        const fs::path file = dir_ / (std::to_string(i) + ".png");
        // Each file is the base image plus this one chunk.
        write_bytes(file, after_ihdr(base, c.chunks));
        ToolRun r = run("ZPNG info " + file.string());
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &w : c.text)
            EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
        // A chunk starts with its 4-byte length, so the type is bytes 4 to 7.
        const std::string type = c.chunks.substr(4, 4);
        r = run("ZPNG info --json " + file.string() + " >" + (dir_ / "c.json").string());
        const std::string code =
            "import json, sys\n"
            "d = json.load(open(sys.argv[1]))\n"
            "v = [c for c in d['chunks'] if c['type'] == '" +
            type +
            "'][0]['values']\n"
            "assert " +
            c.json_check + ", v\n";
        // If the JSON is missing or malformed, the script fails as well, so the status of the run
        // above needs no check of its own.
        EXPECT_TRUE(python_passes(dir_, code, (dir_ / "c.json").string())) << c.json_check;
    }
}

// Used by the decoding and the recompression test. When idat_is_frame is false, IDAT holds a still
// image apart and all frames are in fdAT chunks.
struct FramesCase {
    int bit_depth, color_type;
    bool interlaced, idat_is_frame;
};

// Writes random animations, decodes all their frames with the tool and compares them with canvases
// composed by the test support code. It then decodes the last frame alone, which must give the
// same file, and finally checks a blend mode against Pillow and the PPM output.
TEST_F(Zpng, DecodeFramesMatchTheReference) {
    const std::vector<FramesCase> cases = {
        {8, PNG_COLOR_TYPE_RGB_ALPHA, false, true},  {8, PNG_COLOR_TYPE_RGB_ALPHA, true, false},
        {16, PNG_COLOR_TYPE_RGB_ALPHA, false, true}, {8, PNG_COLOR_TYPE_PALETTE, false, true},
        {4, PNG_COLOR_TYPE_GRAY, true, true},        {16, PNG_COLOR_TYPE_GRAY_ALPHA, false, false},
        {8, PNG_COLOR_TYPE_RGB, false, false},
    };
    uint32_t seed = 40;
    for (const FramesCase &c : cases) {
        const std::string how = "depth " + std::to_string(c.bit_depth) + " colour type " +
                                std::to_string(c.color_type) + (c.interlaced ? " interlaced" : "") +
                                (c.idat_is_frame ? "" : " with a still image apart");
        // The animation uses the old value of seed, and the directory name below uses the raised
        // one: the first case has seed 40 and writes to frames41. Each case thus gets a directory
        // of its own, which the file count below relies on.
        ztest::Animation a = ztest::random_animation(12, 10, c.bit_depth, c.color_type,
                                                     c.interlaced, c.idat_is_frame, seed++);
        ztest::Bytes png;
        ASSERT_TRUE(ztest::write_animation(a, png, nullptr)) << how;
        const fs::path file = dir_ / "anim.png", frames = dir_ / ("frames" + std::to_string(seed));
        write_bytes(file, as_string(png));
        // Frames come out at 8 bits per sample unless the source has 16, so palette and 4-bit gray
        // images are compared at 8.
        const int depth = c.bit_depth == 16 ? 16 : 8;
        const std::vector<ztest::Bytes> ref = ztest::reference_canvases(png, depth);
        const size_t expected = a.frames.size();
        ASSERT_EQ(ref.size(), expected) << how;

        ToolRun r = run("ZPNG decode " + file.string() + " --frames " + frames.string());
        ASSERT_EQ(r.status, 0) << how << "\n" << r.err;
        EXPECT_NE(r.err.find(std::to_string(expected) + " frames written"), std::string::npos)
            << r.err;
        // Counting the files also catches extra ones, which the loop over the reference frames
        // would never open.
        size_t files = 0;
        for (auto &e : fs::directory_iterator(frames)) files += e.is_regular_file();
        EXPECT_EQ(files, expected) << how;
        // The output is RGBA whatever the source colour type, and MAXVAL is 255 or 65535.
        const std::string header = "P7\nWIDTH 12\nHEIGHT 10\nDEPTH 4\nMAXVAL " +
                                   std::to_string((1 << depth) - 1) + "\nTUPLTYPE RGB_ALPHA\n";
        for (size_t i = 0; i < ref.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%03zu.pam", i);
            const std::string pam = read_bytes(frames / name);
            // rfind with position 0 can match only at the start, so this is a prefix test.
            EXPECT_EQ(pam.rfind(header, 0), 0u) << how << " " << name;
            const std::string got = pam_samples(pam);
            const ztest::Bytes samples(got.begin(), got.end());
            const int diff = ztest::max_sample_difference(samples, ref[i], depth);
            // A difference of one step is accepted at either depth. A negative return fails too.
            EXPECT_TRUE(diff >= 0 && diff <= 1) << how << " frame " << i << " differs by " << diff;
        }
        // one frame alone is the same file
        const size_t last = ref.size() - 1;
        // Picks the last frame because its canvas depends on the frames before it, so decoding one
        // frame has to compose those as well.
        r = run("ZPNG decode --frame " + std::to_string(last) + " " + file.string() + " -o " +
                (dir_ / "one.pam").string());
        ASSERT_EQ(r.status, 0) << how << "\n" << r.err;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03zu.pam", last);
        // Whole files are compared here, with no tolerance: both ways of decoding must agree
        // exactly.
        EXPECT_EQ(read_bytes(dir_ / "one.pam"), read_bytes(frames / name)) << how;
    }

    // Pillow's composition, trusted for SOURCE-blended frames
    const fs::path source = pillow_animation(dir_, "alpha", "source");
    const std::string rgba = read_bytes(source.string() + ".rgba");
    // Four frames of 16 x 12 RGBA pixels, 768 bytes each, one after another. The substr calls
    // below depend on this size.
    ASSERT_EQ(rgba.size(), 4u * 16 * 12 * 4);
    for (int i = 0; i < 4; ++i) {
        const fs::path out = dir_ / ("p" + std::to_string(i) + ".pam");
        ToolRun r = run("ZPNG decode --frame " + std::to_string(i) + " " + source.string() +
                        " -o " + out.string());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pam_samples(read_bytes(out)), rgba.substr(size_t(i) * 768, 768)) << "frame " << i;
    }
    // PPM drops the alpha of the same frame
    ToolRun r =
        run("ZPNG decode --frame 1 " + source.string() + " -o " + (dir_ / "p1.ppm").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ppm = read_bytes(dir_ / "p1.ppm");
    ASSERT_EQ(ppm.rfind("P6\n16 12\n255\n", 0), 0u);
    std::string rgb;
    // Bytes 768 to 1535 are frame 1. Three of every four bytes are kept, which drops the alpha
    // without blending it into the colours.
    for (size_t p = 768; p < 2 * 768; p += 4) rgb += rgba.substr(p, 3);
    // The header checked above is 13 bytes long, and the samples follow it directly.
    EXPECT_EQ(ppm.substr(13), rgb);
}

TEST_F(Zpng, DecodeFrameFailures) {
    const fs::path anim = pillow_animation(dir_, "opaque", "over");
    // A copy whose chunk numbering is wrong. Its first two frames are intact, so the break shows
    // at the third.
    write_bytes(dir_ / "broken.png", misnumbered(read_bytes(anim)));
    const std::string a = anim.string(), broken = (dir_ / "broken.png").string();
    const std::string still = suite("basn6a08.png"), out = (dir_ / "o.pam").string();
    // A directory under the name of the second frame makes opening that file fail whatever the
    // user's rights, even for root.
    fs::create_directories(dir_ / "w" / "frame-001.pam");  // a frame that cannot be written
    // Two exit codes are told apart: 1 when the command line is fine but the work fails, and 2
    // when the command line itself is refused.
    std::vector<CliCase> cases = {
        {"ZPNG decode --frame 4 " + a + " -o " + out,
         1,
         Stream::err,
         {"there is no frame 4: the animation has 4 frames (0-3)"}},
        {"ZPNG decode --frame 1 " + still + " -o " + out,
         1,
         Stream::err,
         {"there is no frame 1: a still image is one frame (0)"}},
        {"ZPNG decode --frame 3 " + broken + " -o " + out,
         1,
         Stream::err,
         {"the animation is broken after 2 frames"}},
        {"ZPNG decode --frames " + (dir_ / "b").string() + " " + broken,
         1,
         Stream::err,
         {"the animation is broken after 2 frames"}},
        {"ZPNG decode --frames " + (dir_ / "w").string() + " " + a,
         1,
         Stream::err,
         {"frame-001.pam: Is a directory"}},
        {"ZPNG decode --frame 0 " + a + " --format pgm -o -", 2, Stream::err, {"not pgm"}},
        {"ZPNG decode --frame x " + a + " -o " + out, 2, Stream::err, {"frame"}},
        {"ZPNG decode --frames " + (dir_ / "d").string() + " -o " + out + " " + a,
         2,
         Stream::err,
         {"takes neither -o nor --frame"}},
    };
    for (const CliCase &c : cases) {
        ToolRun r = run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
        const std::string &text = c.stream == Stream::out ? r.out : r.err;
        for (const std::string &w : c.words)
            EXPECT_NE(text.find(w), std::string::npos) << c.line << "\n" << text;
    }
    // the frames before the break still decode
    ToolRun r = run("ZPNG decode --frame 1 " + broken + " -o " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("broken"), std::string::npos) << r.err;
    // The failed --frames run above leaves the good frames in place: frame 1 was written, frame 2
    // was not.
    EXPECT_EQ(fs::exists(dir_ / "b" / "frame-001.pam"), true);
    EXPECT_EQ(fs::exists(dir_ / "b" / "frame-002.pam"), false);
}

// Encodes three small images with several timing options and compares the result with the inputs
// through Pillow. It then covers interlaced frames, a single input and the inputs that must be
// refused.
TEST_F(Zpng, EncodeSeveralInputsMakesAnAnimation) {
    ASSERT_TRUE(have_command("command -v pngcheck")) << "pngcheck is needed";
    std::string inputs;
    for (int i = 0; i < 3; ++i) {
        const fs::path f = dir_ / ("in" + std::to_string(i) + ".pam");
        write_bytes(f, rgba_pam(7, 5, i));
        // Each name ends in a space, so the command lines below can append options or -o directly.
        inputs += f.string() + " ";
    }
    struct TimingCase {
        std::string options;
        int duration_ms, loop;
    };
    // A plain delay is in milliseconds and a fraction is in seconds, so 1/25 is 40 ms. Without
    // options the delay is 100 ms and the loop count 0, which in an APNG means to play forever.
    const std::vector<TimingCase> cases = {
        {"--delay 30 --loops 3", 30, 3},
        {"--delay 1/25", 40, 0},
        {"", 100, 0},
        {"--loops 1 --delay 0", 0, 1},
    };
    for (const TimingCase &c : cases) {
        const fs::path out = dir_ / "anim.png";
        ToolRun r = run("ZPNG encode " + inputs + c.options + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
        EXPECT_NE(r.err.find("3 frames"), std::string::npos) << r.err;
        EXPECT_TRUE(pngcheck_ok(out)) << c.options;
        // The script gets the output first and the inputs after it, so input i is sys.argv[2 + i].
        // The split at ENDHDR stops after one cut, because the same bytes could also occur among
        // the pixels.
        const std::string code =
            "import sys\n"
            "from PIL import Image\n"
            "im = Image.open(sys.argv[1])\n"
            "assert im.n_frames == 3, im.n_frames\n"
            "assert im.info.get('loop') == " +
            std::to_string(c.loop) +
            ", im.info\n"
            "for i in range(3):\n"
            "    im.seek(i)\n"
            "    assert im.info['duration'] == " +
            std::to_string(c.duration_ms) +
            ", im.info\n"
            "    want = open(sys.argv[2 + i], 'rb').read().split(b'ENDHDR\\n', 1)[1]\n"
            "    assert im.convert('RGBA').tobytes() == want, i\n";
        EXPECT_TRUE(python_passes(dir_, code, out.string() + " " + inputs)) << c.options;
    }
    // interlaced frames, read back by pypng (Pillow 9.4 fails on interlaced fdAT)
    const fs::path interlaced = dir_ / "interlaced.png";
    ToolRun il = run("ZPNG encode --interlace " + inputs + "-o " + interlaced.string());
    ASSERT_EQ(il.status, 0) << il.err;
    EXPECT_TRUE(pngcheck_ok(interlaced));
    const std::string il_png = read_bytes(interlaced);
    // These canvases are compared exactly with the input samples: the encoder must not lose
    // anything when it interlaces the frames.
    const std::vector<ztest::Bytes> canvases =
        ztest::reference_canvases(ztest::Bytes(il_png.begin(), il_png.end()), 8);
    ASSERT_EQ(canvases.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(as_string(canvases[size_t(i)]), pam_samples(rgba_pam(7, 5, i))) << "frame " << i;

    // one input stays a still image
    ToolRun r =
        run("ZPNG encode " + (dir_ / "in0.pam").string() + " -o " + (dir_ / "still.png").string());
    ASSERT_EQ(r.status, 0) << r.err;
    // Without an acTL chunk the file is an ordinary PNG. The same command turns into an animation
    // only when it gets more than one input.
    EXPECT_EQ(read_bytes(dir_ / "still.png").find("acTL"), std::string::npos);

    write_bytes(dir_ / "wide.pam", rgba_pam(8, 5, 0));
    // 7 x 5 matches the size of the other inputs, so only the format differs and the second
    // refusal cannot be mistaken for the first.
    write_bytes(dir_ / "rgb.ppm", "P6\n7 5\n255\n" + std::string(7 * 5 * 3, 'x'));
    // Mismatched images give status 1, bad options give 2. A delay of 70000 ms does not fit the
    // 16-bit numerator of an fcTL, whose limit is 65535, and a denominator of 0 is not accepted on
    // the command line. In the last case both inputs name standard input, which can be read only
    // once.
    std::vector<CliCase> refusals = {
        {"ZPNG encode " + inputs + (dir_ / "wide.pam").string() + " -o " + (dir_ / "x").string(),
         1,
         Stream::err,
         {"wide.pam: is 8 x 5; every frame must be the size of the first, 7 x 5"}},
        {"ZPNG encode " + inputs + (dir_ / "rgb.ppm").string() + " -o " + (dir_ / "x").string(),
         1,
         Stream::err,
         {"rgb.ppm: is 7 x 5, 8-bit RGB; every frame must have the format of the first"}},
        {"ZPNG encode " + inputs + "--delay 70000 -o " + (dir_ / "x").string(),
         2,
         Stream::err,
         {"delay"}},
        {"ZPNG encode " + inputs + "--delay 1/0 -o " + (dir_ / "x").string(),
         2,
         Stream::err,
         {"delay denominator"}},
        {"ZPNG encode - - -o " + (dir_ / "x").string(), 2, Stream::err, {"only one of the inputs"}},
    };
    for (const CliCase &c : refusals) {
        // With standard input empty, a run that wrongly tried to read it would end instead of
        // waiting for a terminal.
        ToolRun rr = run(c.line + " </dev/null");
        EXPECT_EQ(rr.status, c.status) << c.line << "\n" << rr.err;
        for (const std::string &w : c.words)
            EXPECT_NE(rr.err.find(w), std::string::npos) << c.line << "\n" << rr.err;
    }
    // All refusals share the output name x, so this one check covers them all: none may leave a
    // file behind.
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

// The chunks recompress must carry over as they are.
std::vector<std::string> newer_chunks(const std::string &png) {
    // Keeps type and payload in file order, so comparing two lists also checks the order and the
    // number of these chunks. acTL is included, but fcTL is not: frame controls are compared field
    // by field in same_controls.
    std::vector<std::string> out;
    for (const auto &[type, data] : chunk_list(png))
        if (type == "cICP" || type == "mDCV" || type == "cLLI" || type == "eXIf" || type == "acTL")
            out.push_back(type + data);
    return out;
}

// Copies the signature and rebuilds each remaining chunk from its type and data. Unlike the list
// above, it leaves eXIf and acTL in, so the checker still sees the animation.
std::string without_newer_chunks(const std::string &png) {
    std::string out = png.substr(0, 8);
    for (const auto &[type, data] : chunk_list(png))
        if (type != "cICP" && type != "mDCV" && type != "cLLI") out += chunk(type, data);
    return out;
}

// The delay is compared as the stored fraction, so 1/25 and 40/1000 count as different although
// they last equally long. Recompression has to keep the numbers, not just the timing.
bool same_controls(const png_frame_control &a, const png_frame_control &b) {
    return a.width == b.width && a.height == b.height && a.x_offset == b.x_offset &&
           a.y_offset == b.y_offset && a.delay_num == b.delay_num && a.delay_den == b.delay_den &&
           a.dispose_op == b.dispose_op && a.blend_op == b.blend_op;
}

TEST_F(Zpng, RecompressKeepsAnimationsAndTheNewerChunks) {
    ASSERT_TRUE(have_command("command -v pngcheck")) << "pngcheck is needed";
    const std::vector<FramesCase> cases = {
        {8, PNG_COLOR_TYPE_RGB_ALPHA, false, true},
        {8, PNG_COLOR_TYPE_PALETTE, true, false},
        {16, PNG_COLOR_TYPE_RGB, false, false},
        {2, PNG_COLOR_TYPE_GRAY, false, true},
    };
    // Goes in right after IHDR and so ahead of any PLTE, as the colour chunks require.
    const std::string extra = cicp_chunk + mdcv_chunk + clli_chunk + exif_ii_chunk;
    uint32_t seed = 70;
    for (const FramesCase &c : cases) {
        const std::string how =
            "depth " + std::to_string(c.bit_depth) + " colour type " + std::to_string(c.color_type);
        ztest::Animation a = ztest::random_animation(20, 14, c.bit_depth, c.color_type,
                                                     c.interlaced, c.idat_is_frame, seed++);
        ztest::Bytes written;
        ASSERT_TRUE(ztest::write_animation(a, written, nullptr)) << how;
        const std::string png = after_ihdr(as_string(written), extra);
        const fs::path in = dir_ / "in.png", out = dir_ / "out.png";
        write_bytes(in, png);
        // The first set forces a rewrite with other settings and gets all the checks below. The
        // second, with no options, gets only the size check.
        for (const char *options : {"--force --filter paeth --level 9", ""}) {
            ToolRun r =
                run("ZPNG recompress -j 2 " + in.string() + " -o " + out.string() + " " + options);
            ASSERT_EQ(r.status, 0) << how << " " << options << "\n" << r.err;
            const std::string result = read_bytes(out);
            if (*options == '\0') {
                // Without --force the result may be the same size as the input but never larger.
                EXPECT_LE(result.size(), png.size()) << how;
                continue;
            }
            EXPECT_NE(r.err.find("pixels match"), std::string::npos) << r.err;
            // Debian's pngcheck predates cICP, mDCV and cLLI: it checks the rest.
            write_bytes(dir_ / "older.png", without_newer_chunks(result));
            EXPECT_TRUE(pngcheck_ok(dir_ / "older.png")) << how;
            EXPECT_EQ(newer_chunks(result), newer_chunks(png)) << how;
            // The reference is read from the bytes as written, before the extra chunks went in;
            // those do not touch image data or frame controls.
            ztest::ReadAnimation want = ztest::read_animation_sequential(written);
            ztest::ReadAnimation got =
                ztest::read_animation_sequential(ztest::Bytes(result.begin(), result.end()));
            ASSERT_FALSE(got.failed) << how;
            EXPECT_EQ(got.num_frames, want.num_frames) << how;
            EXPECT_EQ(got.num_plays, want.num_plays) << how;
            EXPECT_EQ(got.idat_is_frame, want.idat_is_frame) << how;
            // When IDAT is not a frame, its still image has to survive too, which the frame
            // comparison below would not notice.
            EXPECT_EQ(got.static_rows, want.static_rows) << how;
            // Must stop the test on a mismatch, since the loop indexes both lists by the same i.
            ASSERT_EQ(got.fcs.size(), want.fcs.size()) << how;
            for (size_t i = 0; i < want.fcs.size(); ++i) {
                EXPECT_TRUE(same_controls(got.fcs[i], want.fcs[i])) << how << " frame " << i;
                // Decoded rows are compared, not compressed data, which the new filter and level
                // are free to change.
                EXPECT_EQ(got.frame_rows[i], want.frame_rows[i]) << how << " frame " << i;
            }
        }
    }
    // a broken animation is refused rather than written without its last frames
    write_bytes(dir_ / "broken.png",
                misnumbered(read_bytes(pillow_animation(dir_, "opaque", "source"))));
    ToolRun r = run("ZPNG recompress " + (dir_ / "broken.png").string() + " -o " +
                    (dir_ / "b.png").string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the animation is broken"), std::string::npos) << r.err;
    // The refusal must come without leaving a partial output file.
    EXPECT_FALSE(fs::exists(dir_ / "b.png"));
}

}  // namespace
