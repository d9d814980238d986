/* SPDX-License-Identifier: Zlib */
/* Must not compile: the records are opaque to callers. */
#include <zedara/png.h>
unsigned long context_size = sizeof(png_context);
unsigned long info_size = sizeof(png_info_record);
