/* SPDX-License-Identifier: Zlib */
/* zedara's C++20 face: header-only over <zedara/zedara.h>, errors as exceptions, rows and frames as
 * ranges. */
#ifndef ZEDARA_ZEDARA_HPP
#define ZEDARA_ZEDARA_HPP

#include <zedara/zedara.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <span>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zedara {

// Wraps the C calls in C++ types that free or close what they hold, and turns negative statuses
// into Error exceptions. The option structs derive from the C ones and are passed straight through
// by address. Decoding fills a C record that Image takes over; encoding hands Image's record back
// to C and copies the resulting bytes into a vector. For streaming, Reader and Animation each own
// a C handle opened by their static functions, and their iterators pull the next row or frame from
// it at every step, ending when the iterator's own pointer becomes null.
enum class Format : int {
    // The values equal their C counterparts, so the code converts both ways with a plain cast and
    // no table. A format added on the C side needs an entry here to get a name.
    Auto = ZEDARA_FORMAT_AUTO,
    RGBA8 = ZEDARA_FORMAT_RGBA8,
    RGB8 = ZEDARA_FORMAT_RGB8,
    Gray8 = ZEDARA_FORMAT_GRAY8,
    GrayAlpha8 = ZEDARA_FORMAT_GRAY_ALPHA8,
    RGBA16 = ZEDARA_FORMAT_RGBA16,
    RGB16 = ZEDARA_FORMAT_RGB16,
    Gray16 = ZEDARA_FORMAT_GRAY16,
    GrayAlpha16 = ZEDARA_FORMAT_GRAY_ALPHA16,
    BGRA8 = ZEDARA_FORMAT_BGRA8,
    RGBA8Premultiplied = ZEDARA_FORMAT_RGBA8_PREMULTIPLIED,
    BGRA8Premultiplied = ZEDARA_FORMAT_BGRA8_PREMULTIPLIED,
};

/* A failed call: its status (ZEDARA_ERROR_*) and the library's message. */
class Error : public std::runtime_error {
public:
    // An empty message falls back to the fixed text for the status, so what() still says something
    // useful. The base class keeps its own copy of the text, so callers may pass a buffer that
    // dies during unwinding.
    Error(int status, const std::string &message)
        : std::runtime_error(message.empty() ? zedara_status_text(status) : message),
          status_(status) {}
    int status() const noexcept { return status_; }

private:
    int status_;
};

namespace detail {
// Zero and positive statuses pass, which lets the animation iterator send its 1 or 0 through here.
// A null message becomes an empty string, and Error then uses the status text.
inline void check(int status, const char *message) {
    if (status < 0) throw Error(status, message ? message : "");
}
}  // namespace detail

/* The C options with their defaults; set fields by name (o.max_pixels = 0). */
struct DecodeOptions : zedara_decode_options {
    // The init macro takes sizeof of what its argument points to, so the cast makes it record the
    // size of the C struct and not of this class.
    DecodeOptions() { zedara_decode_options_init(static_cast<zedara_decode_options *>(this)); }
    // Delegates first, so every other field has its default before the format is replaced.
    explicit DecodeOptions(Format f) : DecodeOptions() { format = zedara_format(f); }
};
// Holds as long as the derived struct adds no fields of its own; it must stay the same size as the
// C struct it stands in for.
static_assert(sizeof(DecodeOptions) == sizeof(zedara_decode_options));

struct EncodeOptions : zedara_encode_options {
    EncodeOptions() { zedara_encode_options_init(static_cast<zedara_encode_options *>(this)); }
};
static_assert(sizeof(EncodeOptions) == sizeof(zedara_encode_options));

/* An image: decoded by the library, or made here with pixels of its own. */
class Image {
public:
    Image() = default;
    Image(uint32_t width, uint32_t height, Format format) {
        img_.width = width;
        img_.height = height;
        img_.format = zedara_format(format);
        // Rows are packed: 4 x 2 pixels of RGBA16 take 8 bytes each, giving a stride of 32 and 64
        // bytes in all. Format::Auto has 0 bytes per pixel, so it yields no storage.
        img_.stride = size_t(width) * zedara_format_bytes_per_pixel(img_.format);
        // resize also zeroes the bytes, so a new image starts with all samples 0.
        storage_.resize(img_.stride * height);
        img_.pixels = storage_.data();
    }
    /* Takes over a decoded zedara_image. */
    explicit Image(const zedara_image &decoded) : img_(decoded), decoded_(true) {}
    // The members' initializers run first, so the assignment finds decoded_ false and has nothing
    // to free.
    Image(Image &&other) noexcept { *this = std::move(other); }
    Image &operator=(Image &&other) noexcept {
        // Without this test a self-move would free the pixels and then keep pointing at them.
        if (this != &other) {
            release();
            img_ = other.img_;
            // Moving the vector hands over its buffer without relocating it, so the pixels pointer
            // just copied into img_ still fits.
            storage_ = std::move(other.storage_);
            decoded_ = other.decoded_;
            // The source must forget the record and the flag, or both objects would free the same
            // decoded block.
            other.img_ = zedara_image{};
            other.decoded_ = false;
        }
        return *this;
    }
    Image(const Image &) = delete;
    Image &operator=(const Image &) = delete;
    ~Image() { release(); }

    uint32_t width() const noexcept { return img_.width; }
    uint32_t height() const noexcept { return img_.height; }
    Format format() const noexcept { return Format(img_.format); }
    size_t stride() const noexcept { return img_.stride; }
    std::span<std::byte> pixels() noexcept {
        // A default or moved-from image has a null pointer and zero sizes, which makes an empty
        // span.
        return {static_cast<std::byte *>(img_.pixels), img_.stride * img_.height};
    }
    std::span<const std::byte> pixels() const noexcept {
        return {static_cast<const std::byte *>(img_.pixels), img_.stride * img_.height};
    }
    std::span<std::byte> row(uint32_t y) noexcept {
        // y must be below height, as subspan does not check. For a 100-pixel RGB8 image the stride
        // is 300, so row 2 covers bytes 600 to 899.
        return pixels().subspan(img_.stride * y, img_.stride);
    }
    std::span<const std::byte> row(uint32_t y) const noexcept {
        return pixels().subspan(img_.stride * y, img_.stride);
    }
    /* Every row, top first. */
    std::vector<std::span<const std::byte>> rows() const {
        // The spans point into this image's pixels and copy nothing, so they must not outlive
        // them.
        std::vector<std::span<const std::byte>> out;
        out.reserve(img_.height);
        for (uint32_t y = 0; y < img_.height; ++y) out.push_back(row(y));
        return out;
    }
    /* The C record: metadata fields to read, or to set before encoding. */
    const zedara_image &c() const noexcept { return img_; }
    // Pointers stored here by the caller, such as texts or an ICC profile, are not copied by this
    // class; on an image made here they stay the caller's to free, and must live until encoding is
    // done.
    zedara_image &c() noexcept { return img_; }

private:
    void release() noexcept {
        // Only a decoded record belongs to the C library. Pixels made by the other constructor
        // live in storage_, which frees itself.
        if (decoded_) zedara_image_free(&img_);
        decoded_ = false;
    }
    zedara_image img_{};
    std::vector<std::byte> storage_;
    bool decoded_ = false;
};

inline Image decode(std::span<const std::byte> png, const DecodeOptions &options = {}) {
    zedara_image img;
    // The message argument is an array inside img, so check receives its address and reads it
    // after the decode has run. On failure the record holds no memory, so throwing before an Image
    // exists leaks nothing.
    detail::check(zedara_decode_memory(png.data(), png.size(), &options, &img), img.message);
    return Image(img);
}

inline Image decode_file(const std::filesystem::path &path, const DecodeOptions &options = {}) {
    zedara_image img;
    detail::check(zedara_decode_file(path.c_str(), &options, &img), img.message);
    return Image(img);
}

namespace detail {
/* Runs an encode with a message buffer; the bytes move into a vector. */
template <typename Call>
std::vector<std::byte> encode_bytes(const EncodeOptions &options, Call call) {
    char message[ZEDARA_MESSAGE_SIZE] = "";
    // Works on a copy of the C part, because the options are const and the message fields must
    // point at the local buffer. A message buffer set by the caller is therefore not used; the
    // text arrives in the exception.
    zedara_encode_options o = options;
    o.message = message;
    o.message_size = sizeof message;
    void *png = nullptr;
    size_t size = 0;
    check(call(&o, &png, &size), message);
    const auto *bytes = static_cast<const std::byte *>(png);
    std::vector<std::byte> out;
    // The assignment allocates and may throw, and the C block has no owner that would free it, so
    // it is released on both paths.
    try {
        out.assign(bytes, bytes + size);
    } catch (...) {
        zedara_free(png);
        throw;
    }
    zedara_free(png);
    return out;
}

// Image carries more than the C record, so a span of them cannot serve as the C array. These
// copies are shallow: they share pixels and metadata with the frames, which must stay alive during
// the call, and they are never freed through this vector.
inline std::vector<zedara_image> c_images(std::span<const Image> frames) {
    std::vector<zedara_image> c;
    c.reserve(frames.size());
    for (const Image &f : frames) c.push_back(f.c());
    return c;
}
}  // namespace detail

inline std::vector<std::byte> encode(const Image &image, const EncodeOptions &options = {}) {
    return detail::encode_bytes(options,
                                [&](const zedara_encode_options *o, void **png, size_t *n) {
                                    return zedara_encode_memory(&image.c(), o, png, n);
                                });
}

inline void encode_file(const Image &image, const std::filesystem::path &path,
                        const EncodeOptions &options = {}) {
    // Same message handling as encode_bytes, written out here because no bytes come back to be
    // copied.
    char message[ZEDARA_MESSAGE_SIZE] = "";
    zedara_encode_options o = options;
    o.message = message;
    o.message_size = sizeof message;
    detail::check(zedara_encode_file(&image.c(), &o, path.c_str()), message);
}

/* Same-sized frames with their delays in milliseconds; plays 0 loops forever. */
inline std::vector<std::byte> encode_animation(std::span<const Image> frames,
                                               std::span<const uint32_t> delays_ms,
                                               uint32_t plays = 0,
                                               const EncodeOptions &options = {}) {
    // The C call takes a single count for both arrays, so with 3 frames and 2 delays it would be
    // told to expect a third delay that is not there.
    if (frames.size() != delays_ms.size())
        throw Error(ZEDARA_ERROR_INVALID_ARGUMENT, "One delay per frame");
    std::vector<zedara_image> c = detail::c_images(frames);
    return detail::encode_bytes(options,
                                [&](const zedara_encode_options *o, void **png, size_t *n) {
                                    return zedara_encode_animation_memory(
                                        c.data(), delays_ms.data(), c.size(), plays, o, png, n);
                                });
}

/* Rows one at a time: for (std::span<const std::byte> row : reader) ... */
class Reader {
public:
    static Reader open(std::span<const std::byte> png, const DecodeOptions &options = {}) {
        zedara_reader *r = nullptr;
        int status = zedara_reader_open_memory(png.data(), png.size(), &options, &r);
        return Reader(r, status);
    }
    static Reader open_file(const std::filesystem::path &path, const DecodeOptions &options = {}) {
        zedara_reader *r = nullptr;
        int status = zedara_reader_open_file(path.c_str(), &options, &r);
        return Reader(r, status);
    }
    static Reader open(FILE *file, const DecodeOptions &options = {}) {
        zedara_reader *r = nullptr;
        int status = zedara_reader_open_stdio(file, &options, &r);
        return Reader(r, status);
    }
    // The handle leaves the source, so only one of the two objects closes it; the null left behind
    // is ignored by close.
    Reader(Reader &&other) noexcept
        : r_(std::exchange(other.r_, nullptr)), row_(std::move(other.row_)) {}
    Reader &operator=(Reader &&other) noexcept {
        if (this != &other) {
            zedara_reader_close(r_);
            r_ = std::exchange(other.r_, nullptr);
            row_ = std::move(other.row_);
        }
        return *this;
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;
    ~Reader() { zedara_reader_close(r_); }

    /* Width, height, format, stride and the metadata before the image data. */
    const zedara_image &header() const { return *zedara_reader_header(r_); }
    /* The next row into `out` (at least stride bytes). */
    void read_row(std::span<std::byte> out) {
        // A longer span is fine; the row fills its first stride bytes.
        if (out.size() < header().stride)
            throw Error(ZEDARA_ERROR_INVALID_ARGUMENT, "Row too short");
        detail::check(zedara_reader_read_row(r_, out.data()), zedara_reader_message(r_));
    }

    struct sentinel {};
    class iterator {
    public:
        using value_type = std::span<const std::byte>;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        // Reads the first row at once, so begin() already does I/O and may throw.
        explicit iterator(Reader *r) : r_(r) { advance(); }
        // The span views the reader's single row buffer, so the next step overwrites it. Copy a
        // row to keep it.
        value_type operator*() const { return r_->row_; }
        iterator &operator++() {
            advance();
            return *this;
        }
        // Returns nothing because an old position could not be handed back: its row has been
        // overwritten.
        void operator++(int) { advance(); }
        bool operator==(sentinel) const { return r_ == nullptr; }

    private:
        void advance() {
            if (r_ == nullptr) return;
            // Checked before reading, so no row past the last is asked for. With height 2,
            // construction reads row 0 and y_ becomes 1, the first ++ reads row 1 and y_ becomes
            // 2, and the second ++ clears r_, which equals the sentinel.
            if (y_ == r_->header().height) {
                r_ = nullptr;
                return;
            }
            r_->read_row(r_->row_);
            ++y_;
        }
        // Points at the Reader object and not at its C handle, so the Reader must stay in place
        // while a loop runs.
        Reader *r_ = nullptr;
        uint32_t y_ = 0;
    };
    /* One pass over the rows that remain. */
    iterator begin() { return iterator(this); }
    sentinel end() const { return {}; }

private:
    Reader(zedara_reader *r, int status) : r_(r) {
        if (status < 0) {
            // The text is copied before the handle that supplied it is closed. Closing has to
            // happen here, because a constructor that throws does not run the destructor.
            std::string message = zedara_reader_message(r);
            zedara_reader_close(r);
            r_ = nullptr;
            throw Error(status, message);
        }
        // Sized once for a whole row; the iterator reuses it for all of them.
        row_.resize(header().stride);
    }
    zedara_reader *r_ = nullptr;
    std::vector<std::byte> row_;
};

/* One composed frame; its pixels are valid until the iterator moves on. */
struct Frame {
    // Copying a Frame copies this record with its pixel pointer, not the canvas behind it.
    zedara_frame c;
    std::span<const std::byte> pixels() const {
        return {static_cast<const std::byte *>(c.pixels), c.stride * c.height};
    }
    double delay_seconds() const { return c.delay_seconds; }
};

/* Frames in order: for (const zedara::Frame &f : animation) ... */
class Animation {
public:
    static Animation open(std::span<const std::byte> png, const DecodeOptions &options = {}) {
        zedara_animation *a = nullptr;
        int status = zedara_animation_open_memory(png.data(), png.size(), &options, &a);
        return Animation(a, status);
    }
    static Animation open_file(const std::filesystem::path &path,
                               const DecodeOptions &options = {}) {
        zedara_animation *a = nullptr;
        int status = zedara_animation_open_file(path.c_str(), &options, &a);
        return Animation(a, status);
    }
    Animation(Animation &&other) noexcept : a_(std::exchange(other.a_, nullptr)) {}
    Animation &operator=(Animation &&other) noexcept {
        // Guards against closing the handle and then keeping it when an object is moved onto
        // itself.
        if (this != &other) {
            zedara_animation_close(a_);
            a_ = std::exchange(other.a_, nullptr);
        }
        return *this;
    }
    Animation(const Animation &) = delete;
    Animation &operator=(const Animation &) = delete;
    ~Animation() { zedara_animation_close(a_); }

    const zedara_image &header() const { return *zedara_animation_header(a_); }
    uint32_t plays() const { return zedara_animation_plays(a_); }

    struct sentinel {};
    class iterator {
    public:
        using value_type = Frame;
        using difference_type = std::ptrdiff_t;
        iterator() = default;
        explicit iterator(Animation *a) : a_(a) { advance(); }
        // Refers to the frame stored in the iterator, which the next ++ overwrites along with the
        // canvas.
        const Frame &operator*() const { return frame_; }
        const Frame *operator->() const { return &frame_; }
        iterator &operator++() {
            advance();
            return *this;
        }
        void operator++(int) { advance(); }
        bool operator==(sentinel) const { return a_ == nullptr; }

    private:
        void advance() {
            if (a_ == nullptr) return;
            int more = zedara_animation_next(a_->a_, &frame_.c);
            // A negative result throws here, which leaves 1 for a new frame in frame_ and 0 for
            // the end.
            detail::check(more, zedara_animation_message(a_->a_));
            if (more == 0) a_ = nullptr;
        }
        Animation *a_ = nullptr;
        Frame frame_{};
    };
    // Composes the first frame right away and may throw. Nothing rewinds the handle, so a later
    // begin() goes on from where it stands; open the animation again to replay it.
    iterator begin() { return iterator(this); }
    sentinel end() const { return {}; }

private:
    Animation(zedara_animation *a, int status) : a_(a) {
        if (status < 0) {
            // As in Reader, the message is saved before the close, and the handle is closed by
            // hand because the destructor will not run.
            std::string message = zedara_animation_message(a);
            zedara_animation_close(a);
            a_ = nullptr;
            throw Error(status, message);
        }
    }
    zedara_animation *a_ = nullptr;
};

}  // namespace zedara

#endif /* ZEDARA_ZEDARA_HPP */
