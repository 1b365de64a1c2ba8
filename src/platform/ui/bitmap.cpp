/*
 * Decodes PNG and JPEG bytes into RGBA8 Bitmaps, encodes Bitmaps back to both formats, and scales,
 * crops and turns bitmaps upright. PNG goes through libpng's simplified png_image API, which
 * reports failure by return value. JPEG goes through C-style helpers that fill a plain context
 * struct under a setjmp; the C++ caller then takes ownership of the malloc'd buffer and builds the
 * Bitmap or the Error. decode picks a codec by signature, and each decoder compares the declared
 * pixel count with maxPixels before allocating. Scaling builds per-axis area-weight spans once and
 * applies them to rows, then to columns.
 */
#include "platform/ui/bitmap.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace platform {
namespace {

// Wraps the description in an Error of the bitmap domain under the NSLocalizedDescription key and
// passes it to fail, returning fail's result; of the callers here, only checkEncodable uses that
// result.
bool bitmapFails(Error* error, long code, std::string description) {
  return fail(
      error, Error{kBitmapErrorDomain, code, {{"NSLocalizedDescription", std::move(description)}}});
}

// Lets std::unique_ptr release buffers that libjpeg or decodeJpegC obtained with malloc.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// ---- JPEG ------------------------------------------------------------------------------
// libjpeg reports errors by longjmp. Everything between setjmp and the jump below is
// plain C: the state lives in JpegContext (trivial types only) and the pixel buffer is
// malloc'd, so a jump skips no destructor. The C++ side takes over after the call.

struct JpegErrorManager {
  // Must stay the first member: cinfo->err points at it, and jpegErrorExit casts that pointer back
  // to the whole JpegErrorManager.
  jpeg_error_mgr base;
  // Set by setjmp in decodeJpegC or encodeJpegC; jpegErrorExit jumps back to it.
  std::jmp_buf jump;
  // Filled by format_message just before the jump, then copied into the caller's context.
  char message[JMSG_LENGTH_MAX];
};

// Installed as error_exit. libjpeg must not return from it, so it formats the pending message and
// longjmps to the setjmp in the active helper, where the struct is destroyed and buffers are
// freed.
void jpegErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Installed as emit_message for decoding only. A negative level is a warning; non-negative levels
// are trace messages and are dropped.
void jpegEmitMessage(j_common_ptr cinfo, int level) {
  // A file that ends early is decoded by libjpeg as grey padding with only a warning;
  // we want an error for it. Other warnings (stray bytes between markers) are harmless.
  if (level < 0 && cinfo->err->msg_code == JWRN_JPEG_EOF) jpegErrorExit(cinfo);
}

// Replaces output_message so that libjpeg's default printing to stderr never happens; text reaches
// the caller only through JpegErrorManager::message.
void jpegSilentOutput(j_common_ptr) {}

// Returns the EXIF orientation (1 to 8) from an APP1 payload. It returns 1 when the payload is not
// EXIF, is malformed, lacks the tag or holds an out-of-range value. Each offset is checked against
// tn before it is read; n >= 14 guarantees the 8-byte TIFF header.
int readExifOrientation(const std::uint8_t* p, std::size_t n) {
  // "Exif\0\0" then a TIFF header: byte order, 42, offset of IFD0.
  if (n < 14 || std::memcmp(p, "Exif\0\0", 6) != 0) return 1;
  // TIFF offsets are relative to the byte-order mark, so t and tn drop the six-byte Exif header.
  const std::uint8_t* t = p + 6;
  const std::size_t tn = n - 6;
  bool little = false;
  // II marks little-endian data and MM big-endian; anything else is not TIFF.
  if (t[0] == 'I' && t[1] == 'I') {
    little = true;
  } else if (!(t[0] == 'M' && t[1] == 'M')) {
    return 1;
  }
  // Both readers assemble values in the byte order chosen above; callers check bounds before
  // calling them.
  auto u16 = [&](std::size_t at) -> unsigned {
    return little ? (t[at] | (t[at + 1] << 8)) : ((t[at] << 8) | t[at + 1]);
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? (std::uint32_t(t[at]) | (std::uint32_t(t[at + 1]) << 8) |
                     (std::uint32_t(t[at + 2]) << 16) | (std::uint32_t(t[at + 3]) << 24))
                  : ((std::uint32_t(t[at]) << 24) | (std::uint32_t(t[at + 1]) << 16) |
                     (std::uint32_t(t[at + 2]) << 8) | std::uint32_t(t[at + 3]));
  };
  // The TIFF magic number 42 follows the byte-order mark.
  if (u16(2) != 42) return 1;
  const std::uint32_t ifd = u32(4);
  // The IFD must start inside the data with room for its two-byte entry count; writing the test as
  // tn - ifd keeps ifd + 2 from overflowing.
  if (ifd > tn || tn - ifd < 2) return 1;
  const unsigned count = u16(ifd);
  for (unsigned i = 0; i < count; ++i) {
    // Entries are 12 bytes: tag, type, count, then a 4-byte value field. For example, with IFD0 at
    // 8, entry 0 spans bytes 10 to 21.
    const std::size_t entry = ifd + 2 + std::size_t(i) * 12;
    if (entry + 12 > tn) return 1;
    if (u16(entry) == 0x0112) {  // Orientation, a SHORT held in the value field
      // Only the first two bytes of the value field are read; that is where a single SHORT sits in
      // either byte order.
      const unsigned value = u16(entry + 8);
      return (value >= 1 && value <= 8) ? static_cast<int>(value) : 1;
    }
  }
  return 1;
}

// Holds everything decodeJpegC needs and returns in trivially destructible fields, so it can be
// written across the longjmp. decodeJPEG value-initializes it and fills the in fields.
struct JpegDecodeContext {
  // in
  const unsigned char* data;
  unsigned long size;
  std::size_t maxPixels;
  // out
  unsigned char* pixels;  // malloc'd, width * height * 4
  unsigned width;
  unsigned height;
  // Stays 1 unless the first APP1 segment holds a valid EXIF orientation.
  int exifOrientation;
  // Set instead of message when the header's size is zero or above maxPixels, so the caller can
  // report kBitmapErrorTooLarge with width and height.
  int tooLarge;
  char message[JMSG_LENGTH_MAX];
};

// Returns 1 on success. Plain C style: no C++ object lives across the setjmp.
int decodeJpegC(JpegDecodeContext* ctx) {
  jpeg_decompress_struct cinfo;
  JpegErrorManager err;
  // Zeroed so the cleanup under setjmp sees null fields rather than stack garbage if an error
  // arrives while the struct is being created.
  std::memset(&cinfo, 0, sizeof cinfo);
  // jpeg_std_error installs the default handlers, so the three overrides must come after it or
  // they would be overwritten.
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpegErrorExit;
  err.base.emit_message = jpegEmitMessage;
  err.base.output_message = jpegSilentOutput;
  err.message[0] = '\0';
  // Cleared before setjmp so the error path's free sees null when the failure comes before the
  // pixel buffer exists.
  ctx->pixels = nullptr;
  ctx->exifOrientation = 1;
  ctx->tooLarge = 0;
  // setjmp returns 0 on the first pass; a later longjmp from jpegErrorExit returns here with 1 and
  // takes the cleanup path.
  if (setjmp(err.jump)) {
    std::snprintf(ctx->message, sizeof ctx->message, "%s", err.message);
    jpeg_destroy_decompress(&cinfo);
    std::free(ctx->pixels);
    ctx->pixels = nullptr;
    return 0;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, ctx->data, ctx->size);
  // Keeps APP1 segments, where EXIF lives, up to the full segment length, so jpeg_read_header
  // leaves them on marker_list.
  jpeg_save_markers(&cinfo, JPEG_APP0 + 1, 0xFFFF);
  // TRUE makes a stream without an image an error, which jumps to the handler instead of
  // returning.
  jpeg_read_header(&cinfo, TRUE);
  // Only the first APP1 segment is examined; if it is not EXIF, readExifOrientation gives 1.
  for (jpeg_saved_marker_ptr m = cinfo.marker_list; m; m = m->next) {
    if (m->marker == JPEG_APP0 + 1) {
      ctx->exifOrientation = readExifOrientation(m->data, m->data_length);
      break;
    }
  }
  ctx->width = cinfo.image_width;
  ctx->height = cinfo.image_height;
  // Checked before jpeg_start_decompress and malloc, so an oversized header takes no pixel memory.
  // The product is widened, so 60000 x 60000 = 3.6e9 compares correctly with maxPixels.
  if (ctx->width == 0 || ctx->height == 0 ||
      static_cast<unsigned long long>(ctx->width) * ctx->height > ctx->maxPixels) {
    ctx->tooLarge = 1;
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Asks libjpeg-turbo for 4-byte RGBA output to match Bitmap's layout; it must be set before
  // jpeg_start_decompress.
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  const std::size_t stride = std::size_t(ctx->width) * 4;
  ctx->pixels = static_cast<unsigned char*>(std::malloc(stride * ctx->height));
  if (!ctx->pixels) {
    std::snprintf(ctx->message, sizeof ctx->message, "out of memory");
    jpeg_destroy_decompress(&cinfo);
    return 0;
  }
  // Reads one row per call straight into its place in the buffer; output_scanline advances by the
  // rows read.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = ctx->pixels + stride * cinfo.output_scanline;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  // On this success path, ctx->pixels is left for the caller to own.
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return 1;
}

// Input pixels and size for encodeJpegC, plus the libjpeg-allocated output it returns, kept in
// trivial fields only.
struct JpegEncodeContext {
  const unsigned char* pixels;  // RGBA8
  unsigned width;
  unsigned height;
  int quality;
  unsigned char* output;  // allocated by libjpeg with malloc
  unsigned long outputSize;
  char message[JMSG_LENGTH_MAX];
};

int encodeJpegC(JpegEncodeContext* ctx) {
  jpeg_compress_struct cinfo;
  JpegErrorManager err;
  std::memset(&cinfo, 0, sizeof cinfo);
  cinfo.err = jpeg_std_error(&err.base);
  err.base.error_exit = jpegErrorExit;
  err.base.output_message = jpegSilentOutput;
  err.message[0] = '\0';
  // Cleared before setjmp so the error path frees only what jpeg_mem_dest allocated.
  ctx->output = nullptr;
  ctx->outputSize = 0;
  if (setjmp(err.jump)) {
    std::snprintf(ctx->message, sizeof ctx->message, "%s", err.message);
    jpeg_destroy_compress(&cinfo);
    std::free(ctx->output);
    ctx->output = nullptr;
    return 0;
  }
  jpeg_create_compress(&cinfo);
  // libjpeg grows the output buffer itself and stores its pointer and final size through these
  // addresses, completing them at jpeg_finish_compress.
  jpeg_mem_dest(&cinfo, &ctx->output, &ctx->outputSize);
  cinfo.image_width = ctx->width;
  cinfo.image_height = ctx->height;
  cinfo.input_components = 4;
  // in_color_space must be set before jpeg_set_defaults, which chooses its defaults from it.
  cinfo.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&cinfo);
  // TRUE forces baseline-compatible quantization tables.
  jpeg_set_quality(&cinfo, ctx->quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t(ctx->width) * 4;
  while (cinfo.next_scanline < cinfo.image_height) {
    // libjpeg's row type is non-const, although the rows are only read.
    JSAMPROW row = const_cast<unsigned char*>(ctx->pixels + stride * cinfo.next_scanline);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return 1;
}

// Matches the eight-byte PNG signature; shorter input is never PNG.
bool isPNG(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return b.size() >= 8 && std::equal(kSignature, kSignature + 8, b.begin());
}

// A JPEG starts with the SOI marker FF D8, followed by the FF of the next marker.
bool isJPEG(std::span<const std::uint8_t> b) {
  return b.size() >= 3 && b[0] == 0xFF && b[1] == 0xD8 && b[2] == 0xFF;
}

// Releases libpng's internal state for a png_image; the png_image struct itself lives on the
// stack.
struct PngImageFree {
  void operator()(png_image* image) const { png_image_free(image); }
};

}  // namespace

ImageOrientation orientationFromEXIF(int exifOrientation) {
  switch (exifOrientation) {
    case 2:
      return ImageOrientation::UpMirrored;
    case 3:
      return ImageOrientation::Down;
    case 4:
      return ImageOrientation::DownMirrored;
    case 5:
      return ImageOrientation::LeftMirrored;
    case 6:
      return ImageOrientation::Right;
    case 7:
      return ImageOrientation::RightMirrored;
    case 8:
      return ImageOrientation::Left;
    default:
      return ImageOrientation::Up;
  }
}

// Returns a default, empty bitmap for a non-positive side. Otherwise it writes the colour's bytes
// high to low, so 0x11223344 gives R 0x11, G 0x22, B 0x33, A 0x44.
Bitmap Bitmap::filled(int width, int height, std::uint32_t rgba) {
  Bitmap b;
  if (width <= 0 || height <= 0) return b;
  b.width = width;
  b.height = height;
  b.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  for (std::size_t i = 0; i < b.pixels.size(); i += 4) {
    b.pixels[i] = std::uint8_t(rgba >> 24);
    b.pixels[i + 1] = std::uint8_t(rgba >> 16);
    b.pixels[i + 2] = std::uint8_t(rgba >> 8);
    b.pixels[i + 3] = std::uint8_t(rgba);
  }
  return b;
}

// Packs the four bytes back in the same order that filled unpacks them.
std::uint32_t Bitmap::rgbaAt(int x, int y) const {
  const std::uint8_t* p = pixelAt(x, y);
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
         std::uint32_t(p[3]);
}

std::optional<Bitmap> decodePNG(std::span<const std::uint8_t> bytes, Error* error,
                                std::size_t maxPixels) {
  // decodePNG can be called directly, so it checks the signature itself even after decode has.
  if (!isPNG(bytes)) {
    bitmapFails(error, kBitmapErrorUnknownFormat, "Not a PNG file");
    return std::nullopt;
  }
  // libpng's simplified API catches its own longjmps inside libpng and reports failure
  // through its return value, so no jump crosses this function.
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  // The guard calls png_image_free on every return after this point, on success or failure.
  std::unique_ptr<png_image, PngImageFree> guard(&image);
  // Reads only the header, which gives width and height before any pixel buffer is allocated.
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) {
    bitmapFails(error, kBitmapErrorCorrupt, std::string("PNG: ") + image.message);
    return std::nullopt;
  }
  if (std::size_t(image.width) * image.height > maxPixels) {
    bitmapFails(error, kBitmapErrorTooLarge,
                "PNG of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
                    " pixels is too large");
    return std::nullopt;
  }
  // Requesting RGBA converts palette, grey and 16-bit files to 8-bit RGBA, so PNG_IMAGE_SIZE is 4
  // * width * height.
  image.format = PNG_FORMAT_RGBA;
  Bitmap bitmap;
  bitmap.width = static_cast<int>(image.width);
  bitmap.height = static_cast<int>(image.height);
  bitmap.pixels.resize(PNG_IMAGE_SIZE(image));
  // A null background, a row stride of 0 (tightly packed rows) and no colormap.
  if (!png_image_finish_read(&image, nullptr, bitmap.pixels.data(), 0, nullptr)) {
    bitmapFails(error, kBitmapErrorCorrupt, std::string("PNG: ") + image.message);
    return std::nullopt;
  }
  return bitmap;
}

std::optional<Bitmap> decodeJPEG(std::span<const std::uint8_t> bytes, Error* error,
                                 std::size_t maxPixels) {
  if (!isJPEG(bytes)) {
    bitmapFails(error, kBitmapErrorUnknownFormat, "Not a JPEG file");
    return std::nullopt;
  }
  // Value-initialized, so every out field starts zeroed.
  JpegDecodeContext ctx{};
  ctx.data = bytes.data();
  ctx.size = bytes.size();
  ctx.maxPixels = maxPixels;
  const int ok = decodeJpegC(&ctx);
  // Owns the buffer from here on, whichever branch returns; on failure decodeJpegC has left it
  // null.
  std::unique_ptr<unsigned char, FreeDeleter> pixels(ctx.pixels);
  if (!ok) {
    if (ctx.tooLarge) {
      bitmapFails(error, kBitmapErrorTooLarge,
                  "JPEG of " + std::to_string(ctx.width) + " x " + std::to_string(ctx.height) +
                      " pixels is too large");
    } else {
      bitmapFails(error, kBitmapErrorCorrupt, std::string("JPEG: ") + ctx.message);
    }
    return std::nullopt;
  }
  Bitmap bitmap;
  bitmap.width = static_cast<int>(ctx.width);
  bitmap.height = static_cast<int>(ctx.height);
  // Copies out of the malloc'd buffer, which the unique_ptr then frees.
  bitmap.pixels.assign(pixels.get(), pixels.get() + std::size_t(ctx.width) * ctx.height * 4);
  bitmap.orientation = orientationFromEXIF(ctx.exifOrientation);
  return bitmap;
}

std::optional<Bitmap> decode(std::span<const std::uint8_t> bytes, Error* error,
                             std::size_t maxPixels) {
  if (isPNG(bytes)) return decodePNG(bytes, error, maxPixels);
  if (isJPEG(bytes)) return decodeJPEG(bytes, error, maxPixels);
  bitmapFails(error, kBitmapErrorUnknownFormat, "Not a PNG or JPEG file");
  return std::nullopt;
}

namespace {
// Rejects a bitmap with a non-positive side, or whose pixel vector does not hold exactly 4 * width
// * height bytes, because the codecs read exactly that many bytes.
bool checkEncodable(const Bitmap& bitmap, Error* error) {
  if (bitmap.empty() ||
      bitmap.pixels.size() != std::size_t(bitmap.width) * std::size_t(bitmap.height) * 4) {
    return bitmapFails(error, kBitmapErrorEncode, "Bitmap has no pixels or the wrong size");
  }
  return true;
}
}  // namespace

std::optional<Data> encodePNG(const Bitmap& bitmap, Error* error) {
  if (!checkEncodable(bitmap, error)) return std::nullopt;
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(bitmap.width);
  image.height = static_cast<png_uint_32>(bitmap.height);
  image.format = PNG_FORMAT_RGBA;
  std::unique_ptr<png_image, PngImageFree> guard(&image);
  png_alloc_size_t size = 0;
  // This first call passes no buffer and only stores the needed byte count in size.
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, bitmap.pixels.data(), 0, nullptr)) {
    bitmapFails(error, kBitmapErrorEncode, std::string("PNG: ") + image.message);
    return std::nullopt;
  }
  Data out(size);
  // The second call writes into a buffer of that size and updates size to the bytes actually
  // written, which the resize trims to.
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, bitmap.pixels.data(), 0, nullptr)) {
    bitmapFails(error, kBitmapErrorEncode, std::string("PNG: ") + image.message);
    return std::nullopt;
  }
  out.resize(size);
  return out;
}

std::optional<Data> encodeJPEG(const Bitmap& bitmap, int quality, Error* error) {
  if (!checkEncodable(bitmap, error)) return std::nullopt;
  JpegEncodeContext ctx{};
  ctx.pixels = bitmap.pixels.data();
  ctx.width = static_cast<unsigned>(bitmap.width);
  ctx.height = static_cast<unsigned>(bitmap.height);
  // Out-of-range quality is clamped: 0 becomes 1 and 150 becomes 100.
  ctx.quality = std::clamp(quality, 1, 100);
  const int ok = encodeJpegC(&ctx);
  // Takes the libjpeg buffer so it is freed after the copy below, or on failure.
  std::unique_ptr<unsigned char, FreeDeleter> output(ctx.output);
  if (!ok) {
    bitmapFails(error, kBitmapErrorEncode, std::string("JPEG: ") + ctx.message);
    return std::nullopt;
  }
  return Data(output.get(), output.get() + ctx.outputSize);
}

// ---- Scaling, cropping, orientation ------------------------------------------------

namespace {

// For each destination index, the source indices it covers and their weights (summing
// to 1): the source interval [i * n / m, (i + 1) * n / m).
struct Span {
  // Index of the first source pixel in the interval; weights[k] belongs to source pixel first + k.
  int first = 0;
  std::vector<float> weights;
};

// Builds one Span per destination pixel along one axis. Each weight is the overlap of a source
// pixel with the interval, divided by step. Example, 3 to 2: step is 1.5. Destination 0 covers [0,
// 1.5), giving weights 1/1.5 and 0.5/1.5, that is 2/3 and 1/3. Destination 1 covers [1.5, 3),
// giving 1/3 and 2/3. Enlarging 2 to 4 gives step 0.5 and a single weight of 1 per destination.
std::vector<Span> areaSpans(int source, int destination) {
  std::vector<Span> spans(static_cast<std::size_t>(destination));
  const double step = double(source) / destination;
  for (int i = 0; i < destination; ++i) {
    const double lo = i * step;
    // Clamped to source so that rounding in the last step cannot reach past the final pixel.
    const double hi = std::min<double>((i + 1) * step, source);
    int first = static_cast<int>(std::floor(lo));
    int last = std::min(source - 1, static_cast<int>(std::ceil(hi)) - 1);
    // Guarantees at least one source pixel per span.
    if (last < first) last = first;
    Span& s = spans[std::size_t(i)];
    s.first = first;
    for (int k = first; k <= last; ++k) {
      const double w = std::min<double>(hi, k + 1) - std::max<double>(lo, k);
      // Slightly negative overlaps from rounding become 0.
      s.weights.push_back(static_cast<float>(std::max(0.0, w) / step));
    }
  }
  return spans;
}

// Rounds to nearest and clamps to 0..255, so 127.5 becomes 128 and 255.4 becomes 255.
std::uint8_t toByte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

}  // namespace

Bitmap scaledToSize(const Bitmap& bitmap, int width, int height, InterpolationQuality quality) {
  Bitmap out;
  // An empty source or a non-positive size returns an empty bitmap with the default orientation.
  if (width <= 0 || height <= 0 || bitmap.empty()) return out;
  out.width = width;
  out.height = height;
  out.orientation = bitmap.orientation;
  out.pixels.resize(std::size_t(width) * std::size_t(height) * 4);
  if (quality == InterpolationQuality::None) {
    for (int y = 0; y < height; ++y) {
      // Samples the source pixel under the centre of the destination pixel, (2y + 1) * H / (2h),
      // in 64-bit arithmetic. Halving 4 rows samples rows 1 and 3.
      const int sy =
          static_cast<int>((std::int64_t(y) * 2 + 1) * bitmap.height / (2 * std::int64_t(height)));
      for (int x = 0; x < width; ++x) {
        const int sx =
            static_cast<int>((std::int64_t(x) * 2 + 1) * bitmap.width / (2 * std::int64_t(width)));
        std::memcpy(out.pixelAt(x, y), bitmap.pixelAt(sx, sy), 4);
      }
    }
    return out;
  }
  // Separable: rows first into a premultiplied float buffer, then columns.
  const std::vector<Span> xs = areaSpans(bitmap.width, width);
  const std::vector<Span> ys = areaSpans(bitmap.height, height);
  // The intermediate buffer has width destination columns for every source row. It holds
  // premultiplied colour and weighted alpha as floats, so nothing is rounded between the two
  // passes.
  std::vector<float> rows(std::size_t(width) * std::size_t(bitmap.height) * 4);
  for (int y = 0; y < bitmap.height; ++y) {
    for (int x = 0; x < width; ++x) {
      const Span& s = xs[std::size_t(x)];
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < s.weights.size(); ++k) {
        const std::uint8_t* p = bitmap.pixelAt(s.first + static_cast<int>(k), y);
        // Colour is multiplied by alpha here and divided out after the column pass, so a
        // transparent pixel adds nothing to colour while still diluting alpha.
        const float a = p[3] / 255.0f;
        const float w = s.weights[k];
        acc[0] += w * p[0] * a;
        acc[1] += w * p[1] * a;
        acc[2] += w * p[2] * a;
        acc[3] += w * p[3];
      }
      std::memcpy(&rows[(std::size_t(y) * std::size_t(width) + std::size_t(x)) * 4], acc,
                  sizeof acc);
    }
  }
  for (int y = 0; y < height; ++y) {
    const Span& s = ys[std::size_t(y)];
    for (int x = 0; x < width; ++x) {
      float acc[4] = {0, 0, 0, 0};
      for (std::size_t k = 0; k < s.weights.size(); ++k) {
        const float* p = &rows[(std::size_t(s.first + static_cast<int>(k)) * std::size_t(width) +
                                std::size_t(x)) *
                               4];
        for (int c = 0; c < 4; ++c) acc[c] += s.weights[k] * p[c];
      }
      std::uint8_t* d = out.pixelAt(x, y);
      // Un-premultiplies by the summed alpha as a fraction, and gives black colour to fully
      // transparent results. Example: opaque red beside transparent green, scaled to one pixel,
      // sums red to 127.5 and alpha to 127.5. The result is red 255 with alpha 128.
      const float alpha = acc[3] / 255.0f;
      for (int c = 0; c < 3; ++c) d[c] = alpha > 0 ? toByte(acc[c] / alpha) : 0;
      d[3] = toByte(acc[3]);
    }
  }
  return out;
}

Bitmap croppedBitmap(const Bitmap& bitmap, int x, int y, int width, int height) {
  // Clips the requested rectangle to the bitmap; the far edges use long long so that x + width
  // cannot overflow int.
  const int x0 = std::max(0, x), y0 = std::max(0, y);
  const long long x1 = std::min<long long>(bitmap.width, (long long)x + width);
  const long long y1 = std::min<long long>(bitmap.height, (long long)y + height);
  Bitmap out;
  // No overlap, or a non-positive width or height, gives an empty bitmap. Example: (8, -2, 10, 4)
  // on a 10 x 8 bitmap clips to x 8..10 and y 0..2, a 2 x 2 result.
  if (x1 <= x0 || y1 <= y0) return out;
  out.width = static_cast<int>(x1 - x0);
  out.height = static_cast<int>(y1 - y0);
  out.orientation = bitmap.orientation;
  out.pixels.resize(std::size_t(out.width) * std::size_t(out.height) * 4);
  // Rows are contiguous in both bitmaps, so each output row is a single memcpy.
  for (int row = 0; row < out.height; ++row) {
    std::memcpy(out.pixelAt(0, row), bitmap.pixelAt(x0, y0 + row), std::size_t(out.width) * 4);
  }
  return out;
}

// For each output pixel, computes which stored pixel lands there, so every output pixel is written
// once. w and h are the stored sizes, and the output sides swap for the four transposed
// orientations. out keeps the default Up orientation.
Bitmap orientedUpright(const Bitmap& bitmap) {
  const int w = bitmap.width, h = bitmap.height;
  Bitmap out;
  if (bitmap.empty()) return out;
  const ImageOrientation o = bitmap.orientation;
  const bool transposed = o == ImageOrientation::Left || o == ImageOrientation::Right ||
                          o == ImageOrientation::LeftMirrored ||
                          o == ImageOrientation::RightMirrored;
  out.width = transposed ? h : w;
  out.height = transposed ? w : h;
  // The byte count is the same whether or not width and height swap.
  out.pixels.resize(bitmap.pixels.size());
  for (int y = 0; y < out.height; ++y) {
    for (int x = 0; x < out.width; ++x) {
      int sx = x, sy = y;
      switch (o) {
        case ImageOrientation::Up:
          break;
        case ImageOrientation::Down:  // turned half way
          sx = w - 1 - x;
          sy = h - 1 - y;
          break;
        case ImageOrientation::UpMirrored:
          sx = w - 1 - x;
          break;
        case ImageOrientation::DownMirrored:
          sy = h - 1 - y;
          break;
        // Example: stored 3 x 2, output 2 x 3. Output (1, 0) reads sx = 0 and sy = 2 - 1 - 1 = 0,
        // so the stored top-left pixel ends up at the top right.
        case ImageOrientation::Right:  // stored pixels turned clockwise
          sx = y;
          sy = h - 1 - x;
          break;
        case ImageOrientation::Left:  // stored pixels turned anticlockwise
          sx = w - 1 - y;
          sy = x;
          break;
        case ImageOrientation::LeftMirrored:  // transposed
          sx = y;
          sy = x;
          break;
        case ImageOrientation::RightMirrored:  // transposed across the other diagonal
          sx = w - 1 - y;
          sy = h - 1 - x;
          break;
      }
      std::memcpy(out.pixelAt(x, y), bitmap.pixelAt(sx, sy), 4);
    }
  }
  return out;
}

}  // namespace platform
