// Mipmap levels made again from an edited picture.
#pragma once

#include <cstdint>
#include <vector>

#include "codec/fsh_pixels.h"

namespace kelofs {

// The next level below image: each extent halved (at least 1), every pixel
// the box average of the 2 x 2 (2 x 1 or 1 x 2 at an extent of 1; at an odd
// extent the last row or column falls into the block before it) pixels it
// covers. Colour channels are averaged in linear light (sRGB decoded and
// encoded again), alpha as it is. Integer arithmetic throughout: the result
// is the same on every platform.
TRgbaImage HalveImage(const TRgbaImage& image);

// The levels after the picture itself: mipmaps of them, each from the one
// before.
std::vector<TRgbaImage> MakeMipmaps(const TRgbaImage& image, unsigned mipmaps);

// image halved (HalveImage) until neither extent exceeds maxExtent (at
// least 1); image itself when it fits already.
TRgbaImage ShrinkToFit(const TRgbaImage& image, uint32_t maxExtent);

}  // namespace kelofs
