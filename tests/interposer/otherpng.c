/* SPDX-License-Identifier: Zlib */
/* A stand-in for another PNG library loaded into the same process: it exports
 * a few of the names zedara exports, under a version node of its own, and
 * aborts if anything reaches them. */
#include <stdio.h>
#include <stdlib.h>

#define OTHER(name)                                                       \
    void name(void) {                                                     \
        fputs("otherpng: " #name " reached the other library\n", stderr); \
        abort();                                                          \
    }

OTHER(png_create_read_struct)
OTHER(png_create_read_struct_2)
OTHER(png_create_write_struct)
OTHER(png_create_write_struct_2)
OTHER(png_create_info_struct)
OTHER(png_destroy_read_struct)
OTHER(png_destroy_write_struct)
OTHER(png_read_info)
OTHER(png_read_png)
OTHER(png_read_row)
OTHER(png_read_update_info)
OTHER(png_get_rowbytes)
OTHER(png_get_header_ver)
OTHER(png_access_version_number)
OTHER(png_set_read_fn)
OTHER(png_set_longjmp_fn)
OTHER(png_error)
OTHER(png_malloc)
OTHER(png_free)
OTHER(png_write_info)
OTHER(png_write_row)
OTHER(png_write_image)
