// SPDX-License-Identifier: Zlib
// The zpng tool run as a program: its command-line conventions (streams,
// exit codes, messages), info's chunk listing, demo and decode, and its limits.
#include "support/zpng_harness.hpp"

namespace {

// ---- the command-line conventions, for every command ----

TEST_F(Zpng, CommandLineConventions) {
    const std::string in = suite("basn6a08.png");
    // An image of two RGBA pixels, the second with alpha 0x80, so the alpha channel carries
    // something that cannot be dropped. The eight sample bytes follow ENDHDR directly.
    write_bytes(dir_ / "in.pam",
                "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                    std::string("\x01\x02\x03\xff\x04\x05\x06\x80", 8));
    // A real folder, for the cases in which a path can be found but is not a file.
    fs::create_directories(dir_ / "folder");
    const std::string pam = (dir_ / "in.pam").string(), folder = (dir_ / "folder").string();
    // missing.png is never created. `out` has no extension, so each case adds the one it needs;
    // decode chooses its format by it.
    const std::string missing = (dir_ / "missing.png").string(), out = (dir_ / "o").string();
    // A case holds the command line, the exit status, the stream to search, the words that must be
    // in it and, where given, whether the other stream must be empty. Status 0 is success, 1 a
    // failure of the work and 2 a wrong command line.
    std::vector<CliCase> cases = {
        // the tool itself
        {"ZPNG --help",
         0,
         Stream::out,
         {"usage: zpng", "info", "decode", "encode", "recompress", "Exit status"}},
        {"ZPNG -h", 0, Stream::out, {"usage: zpng"}},
        {"ZPNG --version", 0, Stream::out, {"zpng 1.4.2"}},
        {"ZPNG", 2, Stream::err, {"a command is needed", "usage: zpng"}},
        {"ZPNG frobnicate", 2, Stream::err, {"unknown command 'frobnicate'"}},
        {"ZPNG --bogus", 2, Stream::err, {"unknown option '--bogus'"}},
    };
    // what every command answers alike
    for (const char *cmd : {"demo", "info", "decode", "encode", "recompress"}) {
        const std::string c = cmd;
        // Help that was asked for is a result and goes to stdout with status 0, while the usage
        // text shown for a missing command goes to stderr with status 2.
        cases.push_back({"ZPNG " + c + " --help",
                         0,
                         Stream::out,
                         {"usage: zpng " + c, "--quiet", "--max-memory"}});
        cases.push_back({"ZPNG " + c + " -h", 0, Stream::out, {"usage: zpng " + c}});
        cases.push_back({"ZPNG " + c + " --version", 0, Stream::out, {"zpng 1.4.2"}});
        // The message has to point at the help of the command in use, not at that of the tool.
        cases.push_back({"ZPNG " + c + " --bogus",
                         2,
                         Stream::err,
                         {"unknown option '--bogus'", c + " --help"}});
        cases.push_back(
            {"ZPNG " + c + " --max-memory lots", 2, Stream::err, {"--max-memory must be"}});
    }
    // demo is not in this list because it takes no operands, which a case further down checks.
    for (const char *cmd : {"info", "decode", "encode", "recompress"}) {
        // info writes no file and so gets no -o. The others need a valid output name, or they
        // would stop with a usage error before looking at the input.
        const std::string c = cmd, o = c == "info"     ? ""
                                       : c == "decode" ? " -o " + out + ".pam"
                                                       : " -o " + out + ".png";
        cases.push_back({"ZPNG " + c + " " + missing + o,
                         1,
                         Stream::err,
                         {"missing.png: No such file or directory"}});
        cases.push_back(
            {"ZPNG " + c + " " + folder + o, 1, Stream::err, {"folder: Is a directory"}});
        // A device is refused by its kind. Standard input is asked for with "-" instead, as the
        // piped cases below do.
        cases.push_back({"ZPNG " + c + " /dev/null" + o, 1, Stream::err, {"/dev/null: a device"}});
    }
    // Cases that belong to one command. Where image bytes go to stdout, the line pipes them
    // through head and od -c, which prints the signature's first byte 0x89 as octal 211 and sets
    // the letters apart, hence the words "211   P   N   G". Output to "-" has no extension, so
    // decode needs --format there.
    const std::vector<CliCase> specific = {
        // bad values name themselves
        {"ZPNG encode " + pam + " -o " + out + " --level 12",
         2,
         Stream::err,
         {"level must be 0-9", "'12'"}},
        {"ZPNG encode " + pam + " -o " + out + " --filter diagonal",
         2,
         Stream::err,
         {"filter must be", "diagonal"}},
        {"ZPNG encode " + pam + " -o " + out + " --format jpeg",
         2,
         Stream::err,
         {"png only", "jpeg"}},
        {"ZPNG encode " + pam, 2, Stream::err, {"needs an output: -o OUT"}},
        {"ZPNG recompress " + in + " -o " + out + " --level 6,x",
         2,
         Stream::err,
         {"level must be 0-9", "'x'"}},
        {"ZPNG recompress " + in + " -o " + out + " --strategy zip",
         2,
         Stream::err,
         {"strategy must be", "zip"}},
        {"ZPNG recompress " + in + " -o " + out + " -j 0", 2, Stream::err, {"jobs must be 1-1024"}},
        {"ZPNG recompress " + in + " " + in + " -o " + out, 2, Stream::err, {"one input file"}},
        {"ZPNG decode " + in + " -o " + out + ".bmp",
         2,
         Stream::err,
         {"cannot tell the format", "--format"}},
        {"ZPNG decode " + in + " -o - ", 2, Stream::err, {"--format pam|ppm|pgm"}},
        {"ZPNG decode " + in + " -o " + out + " --format bmp",
         2,
         Stream::err,
         {"format must be pam, ppm or pgm"}},
        {"ZPNG decode " + in + " -o", 2, Stream::err, {"option '-o' needs a value"}},
        {"ZPNG info", 2, Stream::err, {"at least one FILE"}},
        {"ZPNG info --json=yes " + in, 2, Stream::err, {"'--json' takes no value"}},
        {"ZPNG demo extra", 2, Stream::err, {"no operands"}},
        // the old spellings still work
        {"ZPNG recompress " + in +
             " -o - -q --filters paeth --levels 9 --strategies filtered | head -c 4 | od -c",
         0,
         Stream::out,
         {"P   N   G"}},
        // the output is checked before any work is done
        {"ZPNG recompress " + in + " -o " + (dir_ / "no" / "such" / "x.png").string(),
         1,
         Stream::err,
         {"x.png: No such file or directory"}},
        {"ZPNG decode " + in + " -o " + folder + " --format pam",
         1,
         Stream::err,
         {"folder: Is a directory"}},
        // standard input and output
        {"ZPNG info - < " + in,
         0,
         Stream::out,
         {"(standard input) (184 bytes)", "header: 32 x 32, 8-bit RGBA"}},
        {"ZPNG decode -q - -o - --format pam < " + in + " | head -c 3", 0, Stream::out, {"P7\n"}},
        {"ZPNG encode --quiet - -o - < " + pam + " | head -c 4 | od -c",
         0,
         Stream::out,
         {"211   P   N   G"}},
        {"ZPNG recompress - -o - -q < " + in + " | ZPNG info -",
         0,
         Stream::out,
         {"8-bit RGBA", "pixels:"}},
        {"ZPNG decode " + in + " -o - --format pam | ZPNG encode - -o - | ZPNG info -",
         0,
         Stream::out,
         {"(standard input)", "header: 32 x 32, 8-bit RGBA", "crc32 "},
         false},  // the notes are on stderr
        // results on stdout, notes and warnings on stderr
        {"ZPNG decode " + in + " -o " + out + ".ppm",
         0,
         Stream::err,
         {"warning: the alpha channel is dropped in PPM", "--format pam keeps it",
          "3 channels of 8 bits"}},
        {"ZPNG decode " + suite("tbbn3p08.png") + " -o " + out + ".ppm",
         0,
         Stream::err,
         {"transparency (tRNS) is dropped"}},
        {"ZPNG decode " + in + " -o " + out + ".pam", 0, Stream::err, {"4 channels of 8 bits"}},
        {"ZPNG decode -q " + in + " -o " + out + ".pam", 0, Stream::err, {}},
        {"ZPNG decode " + suite("basn0g08.png") + " -o " + out + ".pgm",
         0,
         Stream::err,
         {"1 channel of 8 bits"}},
        {"ZPNG encode --no-reduce " + pam + " -o " + out + ".png",
         0,
         Stream::err,
         {"2 x 1, 8-bit RGBA", "(default settings)"}},
    };
    // The common and the specific cases go through the same checks below.
    cases.insert(cases.end(), specific.begin(), specific.end());
    for (const CliCase &c : cases) {
        ToolRun r = run(c.line);
        // `other` is the stream that should have stayed quiet: notes on stdout would spoil a pipe,
        // and results on stderr would be lost to one.
        const std::string &got = c.stream == Stream::out ? r.out : r.err;
        const std::string &other = c.stream == Stream::out ? r.err : r.out;
        EXPECT_EQ(r.status, c.status) << c.line << "\nstdout: " << r.out << "\nstderr: " << r.err;
        for (const std::string &w : c.words)
            EXPECT_NE(got.find(w), std::string::npos) << c.line << ": '" << w << "' missing from\n"
                                                      << got;
        // The long pipeline turns this off, as its decode and encode steps write their notes to
        // stderr while info's result is on stdout.
        if (c.other_empty) {
            EXPECT_EQ(other, "") << c.line;
        }
        // An rfind() limited to position 0 is a test for a prefix: an error must open with the
        // tool's name, before any usage text.
        if (c.stream == Stream::err && c.status != 0) {
            EXPECT_EQ(got.rfind("zpng: ", 0), 0u) << c.line << ": " << got;
        }
    }
}

// A file that fails keeps what came before the failure, then the error.
TEST_F(Zpng, InfoReportsWhatCameBeforeTheFailure) {
    // One good file, one with a bad CRC in its image data and one without the signature, in that
    // order. A failure must not stop the files after it, and one failure is enough to make the
    // status 1.
    ToolRun r = run("ZPNG info " + suite("basn0g08.png") + " " + suite("xcsn0g01.png") + " " +
                    suite("xs1n0g01.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("basn0g08.png (138 bytes)"), std::string::npos) << r.out;
    // The listing on stdout shows the bad chunk with its verdict; the error itself, with the
    // file's name, is looked for on stderr.
    EXPECT_NE(r.out.find("chunk IDAT length         91  crc bad"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chunk IEND"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no PNG signature"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("xcsn0g01.png: IDAT: CRC error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("xs1n0g01.png: not a PNG file"), std::string::npos) << r.err;
}

// Many of the expected values can be worked out from the lengths beside them: 45 bytes of PLTE are
// 15 entries of 3, and 30 bytes of hIST are 15 entries of 2. The 2170 bytes of sPLT are an
// 8-letter name, its NUL, one byte for the depth and 216 entries of 10.
TEST_F(Zpng, InfoShowsDecodedValuesBesideEachChunk) {
    // Each case is one run of info on one file of the suite, with all its lines looked up in the
    // same output.
    struct Case {
        const char *file;
        // Pieces to be found anywhere in stdout, not whole lines, and their order is not checked.
        // The runs of spaces are part of the match, so a change to the column widths shows up
        // here.
        std::vector<std::string> lines;
    } cases[] = {
        {"basi0g01.png",
         {"header: 32 x 32, 1-bit gray (colour type 0), Adam7 interlaced",
          "chunk IHDR length         13  crc ok   width 32, height 32, bit depth 1, color type 0 "
          "(gray), "
          "compression deflate, filter adaptive, interlace Adam7",
          "chunk gAMA length          4  crc ok   gamma 1.00000"}},
        {"ccwn2c08.png",
         {"cHRM length         32  crc ok   white x 0.31270, white y 0.32900, red x 0.64000"}},
        {"cdun2c08.png",
         {"pHYs length          9  crc ok   x 1000, y 1000, unit metre, x dpi 25.40, y dpi 25.40"}},
        {"cdfn2c08.png", {"unit unknown (aspect ratio)"}},
        {"cm9n0g04.png", {"tIME length          7  crc ok   date 1999-12-31 23:59:59 UTC"}},
        {"ps2n0g08.png",
         {"sPLT length       2170  crc ok   name \"six-cube\", sample depth 16, entries 216"}},
        {"ch1n3p04.png",
         {"PLTE length         45  crc ok   entries 15",
          "hIST length         30  crc ok   entries 15",
          "sBIT length          3  crc ok   red 4, green 4, blue 4"}},
        {"tbbn3p08.png",
         {"tRNS length          1  crc ok   entries 1",
          "bKGD length          1  crc ok   index 245"}},
        {"tbbn2c16.png", {"tRNS length          6  crc ok   red 65535, green 65535, blue 65535"}},
        {"tbbn0g04.png", {"tRNS length          2  crc ok   gray 15"}},
        {"cten0g04.png",
         {"iTXt",
          "keyword \"Title\", language \"en\", translated keyword \"Title\", length 8, "
          "text \"PngSuite\""}},
        {"ctzn0g04.png",
         {"zTXt length         65  crc ok   keyword \"Copyright\", length 46, "
          "text \"Copyright Willem van Schaik, Singapore 1995-96\"",
          "text \"A compilation of a set of images created to test the\"... (cut; -v shows all)"}},
        {"exif2c08.png",
         {"chunk eXIf length        978  crc ok   size 978, byte order MM big-endian"}},
        {"oi9n2c16.png",
         {"chunk IDAT length        229  crc ok   229 chunks",
          "image data: 229 IDAT chunks from offset 49, 229 bytes compressed, 6176 bytes raw, "
          "ratio 26.97:1"}},
    };
    // Two of the numbers are computed by the tool: 1000 pixels per metre x 0.0254 is 25.40 dpi,
    // and 6176 raw bytes over 229 compressed ones is 26.97. The raw size is 32 rows of 1 filter
    // byte and 32 x 6 sample bytes.
    for (const Case &c : cases) {
        ToolRun r = run("ZPNG info " + suite(c.file));
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // -v: the whole text, and every image data chunk apart
    ToolRun r = run("ZPNG info -v " + suite("ctzn0g04.png") + " " + suite("oi9n2c16.png"));
    // The match runs across a line break of the text, the place where the output without -v was
    // cut.
    EXPECT_NE(r.out.find("created to test the\nvarious color-types"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(cut;"), std::string::npos);
    // This image carries its data in chunks of one byte. Without -v they are summed up in one line
    // of length 229; with it, each must have its own line.
    size_t idat_lines = 0;
    // The increment steps off the match just found; without it find() would return the same place
    // forever.
    for (size_t at = 0;
         (at = r.out.find("chunk IDAT length          1  crc ok", at)) != std::string::npos; ++at)
        ++idat_lines;
    EXPECT_EQ(idat_lines, 229u);
}

// A long text (an XMP packet, say) is one line unless -v.
TEST_F(Zpng, InfoCutsLongTexts) {
    // 300 lines, numbered so that the first and the last can be told apart in the output.
    std::string xmp;
    for (int i = 0; i < 300; ++i) xmp += "<rdf:li>line " + std::to_string(i) + "</rdf:li>\n";
    ztest::PngBuilder b;
    // The five bytes after the keyword are its NUL, the flag 1 for a compressed text, method 0,
    // and the NULs of an empty language and an empty translated keyword.
    b.signature()
        .ihdr(2, 2, 8, 0)
        .chunk("iTXt", ztest::concat({ztest::bytes("XML:com.adobe.xmp"),
                                      {0, 1, 0, 0, 0},
                                      ztest::zlib_compress(ztest::bytes(xmp))}));
    b.idat(ztest::gray8_rows(2, 2)).iend();
    write_bytes(dir_ / "xmp.png", as_string(b.bytes()));
    ToolRun r = run("ZPNG info " + (dir_ / "xmp.png").string());
    EXPECT_EQ(r.status, 0) << r.err;
    // The length shown is that of the whole inflated text, though just its first line is printed.
    EXPECT_NE(r.out.find("keyword \"XML:com.adobe.xmp\", length " + std::to_string(xmp.size()) +
                         ", text \"<rdf:li>line 0</rdf:li>\"... (cut; -v shows all)"),
              std::string::npos)
        << r.out;
    // The text alone has 300 line breaks, so fewer than ten in the whole listing proves that none
    // of the rest got through.
    EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 10);
    r = run("ZPNG info -v " + (dir_ / "xmp.png").string());
    EXPECT_NE(r.out.find("<rdf:li>line 299</rdf:li>"), std::string::npos);
}

// ---- limits ----

// A small file whose header promises 65535 x 65535 pixels, its image data
// a stream of zeros.
std::string decompression_bomb() {
    // Zeroed fields make zlib use its own allocator, which deflateInit() reads before anything
    // else is set.
    z_stream zs{};
    deflateInit(&zs, 9);
    // One mebibyte of zeros is fed in 64 times, so the stream inflates to 67108864 bytes without
    // that much memory being held here.
    std::string zeros(1 << 20, '\0'), out;
    std::vector<unsigned char> buf(1 << 16);
    for (int i = 0; i < 64; ++i) {
        zs.next_in = reinterpret_cast<Bytef *>(zeros.data());
        zs.avail_in = uInt(zeros.size());
        // The last block alone is sent with Z_FINISH, which writes the end of the stream and its
        // checksum.
        int flush = i == 63 ? Z_FINISH : Z_NO_FLUSH;
        // A full buffer may mean that more output is waiting, so deflate() is called again until
        // it leaves room. After Z_FINISH, room left over means that the stream is complete.
        do {
            zs.next_out = buf.data();
            zs.avail_out = uInt(buf.size());
            deflate(&zs, flush);
            out.append(reinterpret_cast<char *>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    ztest::PngBuilder b;
    // The data go in through chunk() because they already are a zlib stream, whereas idat() is
    // given unpacked rows in the other tests. The signature and header are well formed, so the
    // size is what the tool has to object to.
    b.signature().ihdr(65535, 65535, 8, 0).chunk("IDAT", ztest::bytes(out)).iend();
    return as_string(b.bytes());
}

// Two limits guard decoding: the number of pixels and the bytes of the decoded rows. Both can be
// worked out from the header, and the test checks each by itself, the hint that names its option,
// and the exact border.
TEST_F(Zpng, RefusesImagesBeyondTheLimitsBeforeDecoding) {
    write_bytes(dir_ / "bomb.png", decompression_bomb());
    const std::string bomb = (dir_ / "bomb.png").string(), out = (dir_ / "out.pgm").string();
    ToolRun r = run("ZPNG decode " + bomb + " -o " + out);
    EXPECT_EQ(r.status, 1);
    // 65535 x 65535 is 4294836225, about sixteen times the default limit of 268435456, which is
    // 16384 x 16384.
    EXPECT_NE(
        r.err.find("the image is 65535 x 65535, 4294836225 pixels, above the limit of 268435456 "
                   "(raise it with --max-pixels)"),
        std::string::npos)
        << r.err;
    // The refusal comes before an output is left behind.
    EXPECT_FALSE(fs::exists(out));
    // one limit raised, the other one holds
    r = run("ZPNG decode --max-pixels 5G " + bomb + " -o " + out);
    // 5G lets the pixels through, so the memory limit has to stop the run. At one byte per gray
    // pixel the number is the same, 4294836225, against 1073741824, or 1 GiB.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("4294836225 bytes of decoded rows, above the limit of 1073741824 "
                         "(raise it with --max-memory)"),
              std::string::npos)
        << r.err;
    // recompress has to decode as well and is held to the same limit.
    r = run("ZPNG recompress " + bomb + " -o " + (dir_ / "r.png").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("raise it with --max-pixels"), std::string::npos) << r.err;
    // info describes it without decoding the pixels, and says that the data fall short
    r = run("ZPNG info " + bomb);
    // The 4294901760 bytes are 65535 rows of 65536: here each row's filter byte counts, which the
    // figure for decoded rows above leaves out. The data hold 64 MiB, and falling short makes the
    // status 1.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("inflate to 67108864 bytes of the 4294901760 the header announces"),
              std::string::npos)
        << r.err;
    // Skipping the pixels is part of the description and so goes to stdout, unlike the error about
    // the data.
    EXPECT_NE(r.out.find("pixels: not decoded: the image is 65535 x 65535"), std::string::npos)
        << r.out;
    // limits are raised or lowered per run
    const std::string small = suite("basn0g08.png");
    r = run("ZPNG decode --max-pixels 1000 " + small + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1024 pixels, above the limit of 1000"), std::string::npos) << r.err;
    r = run("ZPNG decode --max-memory 1023 " + small + " -o " + out);
    EXPECT_NE(r.err.find("1024 bytes of decoded rows, above the limit of 1023"), std::string::npos)
        << r.err;
    // A limit is the largest size allowed, so exactly 1024 passes for both. 1K also shows that the
    // suffix stands for 1024, as a limit of 1000 would refuse the image.
    EXPECT_EQ(run("ZPNG decode --max-pixels 1024 --max-memory 1K " + small + " -o " + out).status,
              0);
}

// A text that inflates beyond the chunk memory limit is not inflated.
TEST_F(Zpng, CompressedTextsStopAtTheChunkLimit) {
    // The image is a single pixel, so nothing but the text can run into a limit.
    ztest::PngBuilder b;
    b.signature()
        .ihdr(1, 1, 8, 0)
        .chunk("zTXt", ztest::ztxt_payload("Big", std::string(70u << 20, 'x')));
    // One row: the filter byte and one gray sample.
    b.idat({0, 0}).iend();
    write_bytes(dir_ / "ztxt.png", as_string(b.bytes()));
    ToolRun r = run("ZPNG info " + (dir_ / "ztxt.png").string());
    // The text unpacks to 70 MiB of one letter. The problem is reported on stdout in place of the
    // contents, and the listing is still made.
    EXPECT_NE(r.out.find("problem: the text inflates beyond the chunk memory limit"),
              std::string::npos)
        << r.out;
}

// ---- the commands' results ----

TEST_F(Zpng, DemoDecodesTheCarriedImage) {
    // The demo reads no file, so this test needs neither the image suite nor Pillow. Its checksum
    // was worked out by another decoder beforehand and is written into the expected lines.
    ToolRun r = run("ZPNG demo");
    EXPECT_EQ(r.status, 0) << r.err;
    // The demo's whole report is its result, so stderr stays empty.
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("header: 20 x 13, 8-bit RGBA (colour type 6), Adam7 interlaced"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("text zTXt \"Comment\": An interlaced gradient carried inside the tool."),
              std::string::npos);
    EXPECT_NE(r.out.find("text iTXt \"Author\": zedara"), std::string::npos);
    // Pillow's CRC-32 of the same image's RGBA pixels, from every reader and
    // from the datastream the writer made of them
    for (const char *line :
         {"sequential reader: 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
          "progressive reader (7-byte pieces): 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
          "read back: 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
          "chunks IHDR tEXt zTXt IDAT iTXt IEND\n", "  pixels match\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    // The same checksum in all three lines shows that the readers agree; this rules out a
    // comparison that reports a difference elsewhere in the text.
    EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
}

// Pillow opens both the PNG and the file decoded from it and compares the pixels as lists of
// values. Each case picks the mode that matches what the output format can hold.
TEST_F(Zpng, DecodeWritesNetpbmThatPillowReadsBack) {
    ASSERT_TRUE(have_command(python + " -c 'import PIL'")) << "Pillow (python3-pil) is needed";
    struct Case {
        // The format follows from the extension of `out` unless `format` names one. A null
        // `pillow_mode` chooses the comparison of raw bytes.
        const char *png, *out, *pillow_mode, *format;
    } cases[] = {
        {"basi2c08.png", "rgb.ppm", "RGB", ""},       // interlaced RGB
        {"basn3p04.png", "pal.ppm", "RGB", ""},       // palette expanded
        {"basn0g04.png", "g4.pgm", nullptr, ""},      // 4-bit gray, values kept
        {"basn0g16.png", "g16.pgm", "I", ""},         // 16-bit gray kept
        {"basi4a08.png", "ga.pgm", "L", ""},          // alpha dropped
        {"basn2c08.png", "named.out", "RGB", "ppm"},  // the format named, not guessed
    };
    for (const Case &c : cases) {
        fs::path out = dir_ / c.out;
        // An empty string leaves the option out, so the tool has to go by the extension.
        std::string format = c.format[0] ? std::string(" --format ") + c.format : "";
        ToolRun r = run("ZPNG decode " + suite(c.png) + " -o " + out.string() + format);
        ASSERT_EQ(r.status, 0) << c.png << r.err;
        std::string src = suite(c.png);
        // Pillow widens 4-bit gray to 8 bits, 15 becoming 255, while the PGM keeps 15 under a
        // MAXVAL of 15. That case therefore reads the file itself, checks the header and
        // multiplies each byte by 17 before comparing.
        std::string code =
            c.pillow_mode
                ? "from PIL import Image\n"
                  "a = Image.open('" +
                      src + "').convert('" + c.pillow_mode +
                      "')\n"
                      "b = Image.open('" +
                      out.string() +
                      "')\n"
                      "raise SystemExit(0 if list(a.getdata()) == list(b.getdata()) else 1)\n"
                // 4-bit gray: the PGM keeps the stored values 0..15 (MAXVAL 15)
                : "from PIL import Image\n"
                  "a = Image.open('" +
                      src +
                      "')\n"
                      "raw = open('" +
                      out.string() +
                      "', 'rb').read()\n"
                      "head = b'P5\\n32 32\\n15\\n'\n"
                      "ok = raw.startswith(head) and [v * 17 for v in raw[len(head):]] == "
                      "list(a.getdata())\n"
                      "raise SystemExit(0 if ok else 1)\n";
        EXPECT_TRUE(python_passes(dir_, code)) << c.png << " -> " << c.out;
    }
}

TEST_F(Zpng, DecodePamKeepsAlphaAndSixteenBits) {
    ASSERT_TRUE(have_command(python + " -c 'import PIL'")) << "Pillow (python3-pil) is needed";
    fs::path out = dir_ / "a16.pam";
    ToolRun r = run("ZPNG decode " + suite("basi6a16.png") + " -o " + out.string());
    ASSERT_EQ(r.status, 0);
    // PAM holds the alpha channel and 16-bit samples, so there is nothing to warn of, unlike with
    // PPM.
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // Pillow reduces 16-bit RGBA to its high bytes: compare those
    std::string code =
        "from PIL import Image\n"
        "raw = open('" +
        out.string() +
        "', 'rb').read()\n"
        "head = b'P7\\nWIDTH 32\\nHEIGHT 32\\nDEPTH 4\\nMAXVAL 65535\\nTUPLTYPE "
        "RGB_ALPHA\\nENDHDR\\n'\n"
        "body = raw[len(head):]\n"
        "a = Image.open('" +
        suite("basi6a16.png") +
        "').tobytes()\n"
        "ok = raw.startswith(head) and len(body) == 32 * 32 * 8 and body[0::2] == a\n"
        "raise SystemExit(0 if ok else 1)\n";
    // Samples are stored high byte first, so every second byte from 0 on is a high one. The length
    // must be 32 x 32 x 8 = 8192, four channels of two bytes, which shows that the low bytes are
    // there although their values are not compared.
    EXPECT_TRUE(python_passes(dir_, code));
    // palette with tRNS becomes RGB_ALPHA
    out = dir_ / "trns.pam";
    r = run("ZPNG decode " + suite("tbbn3p08.png") + " -o " + out.string());
    ASSERT_EQ(r.status, 0);
    // Here the samples have 8 bits, so the whole file is compared: header and pixels must match
    // exactly, with nothing after them.
    code =
        "from PIL import Image\n"
        "raw = open('" +
        out.string() +
        "', 'rb').read()\n"
        "head = b'P7\\nWIDTH 32\\nHEIGHT 32\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE "
        "RGB_ALPHA\\nENDHDR\\n'\n"
        "a = Image.open('" +
        suite("tbbn3p08.png") +
        "').convert('RGBA').tobytes()\n"
        "raise SystemExit(0 if raw == head + a else 1)\n";
    // The alpha values come from the tRNS chunk, which convert('RGBA') applies in Pillow and the
    // tool must apply in the same way.
    EXPECT_TRUE(python_passes(dir_, code));
}

TEST_F(Zpng, DecodeRefusals) {
    // The command line is in order and just the image does not suit it, hence status 1 and not 2.
    // Colour is refused outright, while a dropped alpha channel only brings a warning.
    ToolRun r = run("ZPNG decode " + suite("basn2c08.png") + " -o " + (dir_ / "c.pgm").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a colour image cannot be written as PGM"), std::string::npos) << r.err;
    // A damaged file: the error names it, and no output may remain that could be taken for a
    // result.
    r = run("ZPNG decode " + suite("xd0n2c08.png") + " -o " + (dir_ / "x.ppm").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("xd0n2c08.png: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.ppm"));
}

}  // namespace
