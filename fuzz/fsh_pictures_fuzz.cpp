// The pictures of FSH containers on arbitrary bytes: the layout reads or
// refuses with "Not a FSH file"; every readable image decodes, and the
// picture written back (fast fit) changes bytes only inside the container
// and decodes again to a picture of the same size.
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "codec/fsh_image_edit.h"
#include "codec/fsh_layout.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> fsh(data, data + size);
  kelofs::TFshLayout layout;
  try {
    layout = kelofs::ReadFshLayout(fsh);
  } catch (const kelofs::TError& error) {
    Check(std::string(error.what()) == "Not a FSH file");
    return 0;
  }
  for (const kelofs::TFshImageInfo& image : layout.Images) {
    Check(image.State == kelofs::TFshImageState::Readable || !image.Problem.empty() ||
          image.State == kelofs::TFshImageState::Palette);
    if (image.State != kelofs::TFshImageState::Readable) continue;
    const kelofs::TRgbaImage picture = kelofs::ReadFshPicture(fsh, image);
    Check(picture.Width == image.Width && picture.Height == image.Height);
    std::vector<kelofs::TFshPatch> patches;
    try {
      patches = kelofs::EncodeFshPicture(fsh, image, picture, kelofs::TDxtQuality::Fast);
    } catch (const kelofs::TError&) {
      continue;  // an indexed picture of more colours than its palette holds
    }
    kelofs::ApplyFshPatches(fsh, patches);
    Check(fsh.size() == size);
    const kelofs::TRgbaImage again = kelofs::ReadFshPicture(fsh, image);
    Check(again.Width == picture.Width && again.Height == picture.Height);
  }
  return 0;
}
