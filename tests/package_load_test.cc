// SPDX-License-Identifier: Zlib
// Loading the Tcl package switches the process's zlib routes to the sibling
// package while other threads decode through the C API; they go on with the
// same rows.  Run under ThreadSanitizer as well.
#include <gtest/gtest.h>
#include <tcl.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/push_decode.hpp"
#include "support/test_images.hpp"

extern "C" int Zedara_Init(Tcl_Interp *interp);

namespace {

using ztest::Bytes;

// The package initialisation of the library linked here, in an interpreter
// that knows the build directory's package index (for zadore).
void load_package() {
    Tcl_Interp *interp = Tcl_CreateInterp();
    Tcl_SetVar(interp, "dir", ZEDARA_BUILD_DIR, TCL_GLOBAL_ONLY);
    ASSERT_EQ(Tcl_Eval(interp, "source [file join $dir pkgIndex.tcl]"), TCL_OK)
        << Tcl_GetStringResult(interp);
    EXPECT_EQ(Zedara_Init(interp), TCL_OK) << Tcl_GetStringResult(interp);
    Tcl_DeleteInterp(interp);
}

TEST(PackageLoad, ThreadsDecodingMeanwhileKeepTheirRows) {
    Tcl_FindExecutable(nullptr);
    // Large enough that streams are open across the switch.
    const Bytes png =
        ztest::png_of(ztest::random_image(96, 80, 8, COLOR_TYPE_RGB_ALPHA, 4), false, 997);
    const Bytes png_interlaced =
        ztest::png_of(ztest::random_image(61, 47, 16, COLOR_TYPE_RGB, 5), true, 301);
    const ztest::Decoded want = ztest::decode_sequential(png);
    const ztest::Decoded want_interlaced = ztest::decode_sequential(png_interlaced);
    ASSERT_FALSE(want.failed);
    ASSERT_FALSE(want_interlaced.failed);

    std::atomic<bool> stop{false};
    std::atomic<int> decodes{0}, wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (uint32_t i = 0; !stop.load(); ++i) {
                const bool interlaced = (i + t) % 2 == 1;
                const Bytes &in = interlaced ? png_interlaced : png;
                const ztest::Decoded d = t % 2 == 0
                                             ? ztest::decode_sequential(in)
                                             : ztest::decode_push(in, ztest::random_split(i));
                if (d.failed || d.pixels != (interlaced ? want_interlaced : want).pixels) ++wrong;
                ++decodes;
            }
        });
    while (decodes.load() < 8) std::this_thread::yield();
    for (int i = 0; i < 3; ++i) load_package();
    const int after = decodes.load() + 8;
    while (decodes.load() < after) std::this_thread::yield();
    stop = true;
    for (std::thread &t : threads) t.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
