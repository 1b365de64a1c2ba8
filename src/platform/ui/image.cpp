/*
 * Builds Images in three ways: from encoded bytes, decoded into a bitmap and turned upright; from
 * a file or bundle resource, read only as far as the PNG header for its size; and from an existing
 * image, as a stretchable copy that shares its pixels. imageNamed resolves a name through the main
 * bundle, loads the file through imageWithContentsOfFile, and keeps the name as asked.
 * jpegRepresentation re-encodes an image's bitmap and maps its quality onto the encoder's integer
 * scale.
 */
#include "platform/ui/image.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>

#include "platform/base/bundle.h"

namespace platform {
namespace {

// A PNG starts with its 8-byte signature, then the IHDR chunk: length (4), "IHDR" (4),
// width (4, big-endian), height (4, big-endian).
bool readPngSize(const std::filesystem::path& path, Size& size) {
  std::ifstream in(path, std::ios::binary);
  std::array<unsigned char, 24> h{};
  // A file shorter than 24 bytes, or one that cannot be opened, fails the read and so the call.
  if (!in.read(reinterpret_cast<char*>(h.data()), h.size())) return false;
  static constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  for (int i = 0; i < 8; ++i)
    if (h[i] != kSignature[i]) return false;
  // Bytes 8 to 11, the chunk length, are not checked; bytes 12 to 15 must name the chunk.
  if (h[12] != 'I' || h[13] != 'H' || h[14] != 'D' || h[15] != 'R') return false;
  // Assembles the four bytes at `at` with the most significant first; bytes 00 00 01 00 give 256.
  auto be32 = [&](int at) {
    return (std::uint32_t{h[at]} << 24) | (std::uint32_t{h[at + 1]} << 16) |
           (std::uint32_t{h[at + 2]} << 8) | std::uint32_t{h[at + 3]};
  };
  size = {static_cast<float>(be32(16)), static_cast<float>(be32(20))};
  return true;
}

}  // namespace

Image::Image(std::string name, Bitmap bitmap)
    : name_(std::move(name)),
      size_{static_cast<float>(bitmap.width), static_cast<float>(bitmap.height)},
      bitmap_(std::make_shared<const Bitmap>(std::move(bitmap))) {}

std::shared_ptr<const Image> Image::imageWithData(std::span<const std::uint8_t> bytes,
                                                  std::string name, Error* error,
                                                  std::size_t maxPixels) {
  auto bitmap = decode(bytes, error, maxPixels);
  if (!bitmap) return nullptr;
  // The Image is built from the upright copy, so its size is the upright size.
  return std::make_shared<const Image>(std::move(name), orientedUpright(*bitmap));
}

std::optional<Data> jpegRepresentation(const Image& image, double compressionQuality) {
  if (!image.bitmap()) return std::nullopt;
  // libjpeg's scale is 1 to 100; NaN counts as the lowest quality.
  double q = std::isnan(compressionQuality) ? 0.0 : std::clamp(compressionQuality, 0.0, 1.0);
  return encodeJPEG(*image.bitmap(), std::max(1, static_cast<int>(std::lround(q * 100.0))));
}

std::shared_ptr<const Image> Image::imageWithContentsOfFile(const std::filesystem::path& path) {
  Size size;
  if (!readPngSize(path, size)) return nullptr;
  // A header-only image named after the file, with no bitmap and no drawing.
  return std::make_shared<const Image>(path.filename().string(), size);
}

std::shared_ptr<const Image> Image::imageNamed(std::string_view name) {
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  std::filesystem::path p(name);
  auto dir = p.parent_path().string();
  auto stem = p.stem().string();
  auto ext = p.extension().string();
  // "news" becomes stem "news" with ".png"; substr(1) drops the dot for pathForResource.
  if (ext.empty()) ext = ".png";
  auto path = Bundle::main().pathForResource(stem, ext.substr(1), dir);
  if (!path) return nullptr;
  auto image = imageWithContentsOfFile(*path);
  if (!image) return nullptr;
  // Keep the name as asked for (e.g. "tabbar_images/news.png"), so dumps show it.
  return std::make_shared<const Image>(std::string(name), image->size());
}

std::shared_ptr<const Image> Image::stretchableImage(int leftCapWidth, int topCapHeight) const {
  // The copy brings over the name, size, drawing and the shared bitmap pointer.
  auto stretchable = std::make_shared<Image>(*this);  // shares the pixels
  // Negative caps become 0, which means no stretching that way.
  stretchable->leftCapWidth_ = std::max(0, leftCapWidth);
  stretchable->topCapHeight_ = std::max(0, topCapHeight);
  return stretchable;
}

}  // namespace platform
