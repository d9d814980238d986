// Palette expansion fused with the filler channel, for a pipeline that
// knows no step between the two touches the row.
#pragma once

#include <zedara/png.h>

#include <cstdint>

namespace zedara {

// A palette row (depth 1, 2, 4 or 8) straight to RGB plus one filler byte,
// after the colour when `after`, before it otherwise: the same bytes and
// description (colour type RGB, 4 channels, depth 8) as png_do_expand_palette
// without alpha values followed by png_do_read_filler, in one pass.  Other
// rows are left alone, as those steps would.
void expand_palette_with_filler(png_row_desc *row_info, uint8_t *row,
                                const png_rgb_triple *palette, uint8_t filler, bool after);

}  // namespace zedara
