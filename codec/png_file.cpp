/*
 * Reads and writes pictures as 8-bit RGBA through libpng's simplified png_image interface, and
 * computes zlib's CRC-32. Each entry point owns a TPngImage, whose destructor releases libpng's
 * state whether the call returns or throws. Reading always goes through Begin, which parses the
 * header. ReadPngExtent stops there; DecodePng then asks for RGBA and finishes into a buffer sized
 * from the header. Every libpng failure becomes a TError carrying libpng's message.
 */
#include "codec/png_file.h"

#include <png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "base/error.h"

namespace kelofs {

namespace {

// A png_image that frees libpng's state on every way out.
struct TPngImage {
  png_image Image;
  // The struct is zeroed and given its version before any begin or write call, as the simplified
  // interface expects.
  TPngImage() {
    std::memset(&Image, 0, sizeof Image);
    Image.version = PNG_IMAGE_VERSION;
  }
  ~TPngImage() { png_image_free(&Image); }
  TPngImage(const TPngImage&) = delete;
  TPngImage& operator=(const TPngImage&) = delete;
};

void Begin(TPngImage& png, std::span<const uint8_t> bytes) {
  if (!png_image_begin_read_from_memory(&png.Image, bytes.data(), bytes.size()))
    throw TError(std::string("not a PNG picture: ") + png.Image.message);
}

}  // namespace

TPngExtent ReadPngExtent(std::span<const uint8_t> bytes) {
  TPngImage png;
  Begin(png, bytes);
  return {png.Image.width, png.Image.height};
}

TRgbaImage DecodePng(std::span<const uint8_t> bytes, uint64_t maxPixels) {
  TPngImage png;
  Begin(png, bytes);
  // The product is taken in 64 bits, so 65536 x 65536 cannot wrap. It is checked before any pixel
  // memory is taken.
  const uint64_t pixels = uint64_t{png.Image.width} * png.Image.height;
  if (pixels > maxPixels)
    throw TError("the picture is " + std::to_string(png.Image.width) + " x " +
                 std::to_string(png.Image.height) + " pixels, more than " +
                 std::to_string(maxPixels));
  // Setting the format after the header is read makes libpng convert any stored type to RGBA on
  // finish.
  png.Image.format = PNG_FORMAT_RGBA;
  TRgbaImage image{png.Image.width, png.Image.height, {}};
  image.Pixels.resize(PNG_IMAGE_SIZE(png.Image));
  if (!png_image_finish_read(&png.Image, nullptr, image.Pixels.data(), 0, nullptr))
    throw TError(std::string("damaged PNG picture: ") + png.Image.message);
  return image;
}

std::vector<uint8_t> EncodePng(const TRgbaImage& image) {
  TPngImage png;
  png.Image.width = image.Width;
  png.Image.height = image.Height;
  png.Image.format = PNG_FORMAT_RGBA;
  // One pass into a buffer of the most the picture can take.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(png.Image);
  std::vector<uint8_t> out(size);
  // A stride of 0 means packed rows of Width * 4 bytes; size comes back as the bytes actually
  // written.
  if (!png_image_write_to_memory(&png.Image, out.data(), &size, 0, image.Pixels.data(), 0, nullptr))
    throw TError(std::string("PNG encoding failed: ") + png.Image.message);
  out.resize(size);
  return out;
}

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  // zlib takes at most 4 GiB a call.
  size_t at = 0;
  while (at < bytes.size()) {
    // Each chunk is at most 2^30 bytes, so it fits uInt; 3 GiB takes three calls.
    const size_t n = std::min<size_t>(bytes.size() - at, 1u << 30);
    crc = crc32(crc, bytes.data() + at, static_cast<uInt>(n));
    at += n;
  }
  return static_cast<uint32_t>(crc);
}

}  // namespace kelofs
