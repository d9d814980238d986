/* SPDX-License-Identifier: Zlib */
/* zedarapng: a Tk photo image format that reads and writes PNG through the
 * zedara package's function table only, and two commands beside it.
 *
 *   package require zedarapng
 *   image create photo -file x.png -format zedarapng
 *   image create photo -data $bytes_or_base64 -format zedarapng
 *   image create photo -file anim.png -format {zedarapng -index 2}
 *   $img write out.png -format {zedarapng -level 9 -interlace 1 -text {Title T}}
 *   $img data -format zedarapng
 *   zedarapng::info x.png                 ;# or: zedarapng::info -data $bytes
 *   zedarapng::write_animation out.png img1 img2 img3 -delay 80 -loops 0
 *
 * With -index N the photo is frame N of an animated PNG (0 is the first frame
 * of the animation), composed onto the full canvas; without it, the static
 * image.
 *
 * Images reach Tk as 8-bit RGBA, as Tk's own PNG reader gives them:
 * palettes and low depths are expanded, 16-bit samples keep their high byte,
 * gray is turned to RGB, tRNS becomes alpha, no gamma is applied, and images
 * without alpha get an opaque alpha channel.  Photos are written as 8-bit
 * gray or RGB, with alpha only when some pixel is not opaque. */
#include "zedarapng.h"

#define HANDLER_EXPORT __attribute__((visibility("default")))

static Tk_PhotoImageFormat zedarapng_format = {
    "zedarapng",    zp_file_match, zp_string_match, zp_file_read,
    zp_string_read, zp_file_write, zp_string_write, NULL,
};

HANDLER_EXPORT int Zedarapng_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
    if (Zedara_InitStubs(interp, ZEDARA_PACKAGE_VERSION, 1) == NULL) return TCL_ERROR;
    /* The animation and the limits are in slots a table of the same version
     * may lack. */
    if (ZEDARA_STUB_SLOTS_IN(interp) < ZEDARA_STUB_SLOTS) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("zedarapng: the loaded zedara package's function "
                                                  "table lacks the animation slots",
                                                  -1));
        return TCL_ERROR;
    }
    Tk_CreatePhotoImageFormat(&zedarapng_format);
    Tcl_CreateObjCommand(interp, "zedarapng::info", zp_info_command, NULL, NULL);
    Tcl_CreateObjCommand(interp, "zedarapng::write_animation", zp_write_animation_command, NULL,
                         NULL);
    return Tcl_PkgProvideEx(interp, "zedarapng", ZEDARA_PACKAGE_VERSION, NULL);
}

HANDLER_EXPORT int Zedarapng_SafeInit(Tcl_Interp *interp) { return Zedarapng_Init(interp); }
