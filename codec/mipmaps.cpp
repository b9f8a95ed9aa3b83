#include "codec/mipmaps.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace kelofs {

namespace {

// sRGB to linear light, scaled to 0..65535 and rounded: tables of integers,
// so that rounding differences between platforms' pow() stay inside the
// rounding and never reach a result.
struct TLinearTables {
  std::array<uint32_t, 256> ToLinear{};
  TLinearTables() {
    for (int i = 0; i < 256; ++i) {
      const double c = i / 255.0;
      const double linear = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
      ToLinear[i] = static_cast<uint32_t>(std::lround(linear * 65535.0));
    }
  }
  // The sRGB code whose linear value is nearest (ties to the lower code).
  uint8_t ToSrgb(uint32_t linear) const {
    const auto above = std::lower_bound(ToLinear.begin(), ToLinear.end(), linear);
    if (above == ToLinear.begin()) return 0;
    if (above == ToLinear.end()) return 255;
    const auto below = above - 1;
    return static_cast<uint8_t>((linear - *below <= *above - linear ? below : above) -
                                ToLinear.begin());
  }
};

const TLinearTables& Tables() {
  static const TLinearTables tables;
  return tables;
}

}  // namespace

TRgbaImage HalveImage(const TRgbaImage& image) {
  const TLinearTables& tables = Tables();
  TRgbaImage half;
  half.Width = std::max<uint32_t>(1, image.Width / 2);
  half.Height = std::max<uint32_t>(1, image.Height / 2);
  half.Pixels.resize(size_t{half.Width} * half.Height * 4);
  for (uint32_t y = 0; y < half.Height; ++y) {
    // Source rows: two per row, the last taking the odd row left over.
    const uint32_t y0 = std::min(y * 2, image.Height - 1);
    const uint32_t y1 = y + 1 == half.Height ? image.Height : std::min(y0 + 2, image.Height);
    for (uint32_t x = 0; x < half.Width; ++x) {
      const uint32_t x0 = std::min(x * 2, image.Width - 1);
      const uint32_t x1 = x + 1 == half.Width ? image.Width : std::min(x0 + 2, image.Width);
      std::array<uint64_t, 4> sum{};
      uint32_t n = 0;
      for (uint32_t sy = y0; sy < y1; ++sy) {
        for (uint32_t sx = x0; sx < x1; ++sx, ++n) {
          const uint8_t* p = &image.Pixels[(size_t{sy} * image.Width + sx) * 4];
          for (int c = 0; c < 3; ++c)
            sum[c] += tables.ToLinear[p[c]];
          sum[3] += p[3];
        }
      }
      uint8_t* out = &half.Pixels[(size_t{y} * half.Width + x) * 4];
      for (int c = 0; c < 3; ++c)
        out[c] = tables.ToSrgb(static_cast<uint32_t>((sum[c] + n / 2) / n));
      out[3] = static_cast<uint8_t>((sum[3] + n / 2) / n);
    }
  }
  return half;
}

std::vector<TRgbaImage> MakeMipmaps(const TRgbaImage& image, unsigned mipmaps) {
  std::vector<TRgbaImage> levels;
  levels.reserve(mipmaps);
  for (unsigned k = 0; k < mipmaps; ++k)
    levels.push_back(HalveImage(k ? levels.back() : image));
  return levels;
}

TRgbaImage ShrinkToFit(const TRgbaImage& image, uint32_t maxExtent) {
  const uint32_t limit = maxExtent < 1 ? 1 : maxExtent;
  TRgbaImage result = image;
  while (result.Width > limit || result.Height > limit)
    result = HalveImage(result);
  return result;
}

}  // namespace kelofs
