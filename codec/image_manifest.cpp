/*
 * Writes the image folder manifest for a read FSH layout and reads it back for packing.
 * ManifestText turns each image into one line with its tag, format, code, size, mipmaps, PNG name
 * and checksum, skip reason or note, then adds one indented line per attachment. ParseManifest
 * requires the magic first line and splits each later line with Words. It takes the source line
 * and reads image lines as key/value pairs, ignoring comments and attachment lines. Number turns
 * every bad number into a TError that names the manifest line.
 */
#include "codec/image_manifest.h"

#include <charconv>
#include <cstdio>
#include <map>
#include <sstream>
#include <vector>

#include "base/error.h"

namespace kelofs {

namespace {

// Lowercase and zero-padded: 0x1234abcd with 8 digits gives "1234abcd", which Number reads back in
// base 16.
std::string Hex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*x", digits, static_cast<unsigned>(value));
  return text;
}

// Uppercase with a "0x" prefix, e.g. "0x60"; Number strips the prefix when reading.
std::string CodeText(uint8_t code) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", code);
  return text;
}

// Every kind other than palette, hash record and name is written as "data".
std::string KindName(TFshBlockKind kind) {
  switch (kind) {
    case TFshBlockKind::Palette:
      return "palette";
    case TFshBlockKind::HashRecord:
      return "hash";
    case TFshBlockKind::Name:
      return "name";
    default:
      return "data";
  }
}

// These three kinds of word are what TManifestImage::Format holds after parsing: a format name,
// "palette" or "unknown".
std::string FormatText(const TFshImageInfo& image) {
  if (image.Format) return PixelFormatName(*image.Format);
  return image.State == TFshImageState::Palette ? "palette" : "unknown";
}

// The fields of a line: words separated by blanks; a word in double quotes
// may hold blanks and is taken without the quotes.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    if (line[at] == '"') {
      // A quoted word ends at the next quote, with no escapes inside. Quoted texts therefore rely
      // on EscapedText having replaced any quote, as "\x22".
      const size_t end = line.find('"', at + 1);
      if (end == std::string::npos) throw TError("a quote is not closed");
      words.push_back(line.substr(at + 1, end - at - 1));
      at = end + 1;
      continue;
    }
    // A bare word runs to the next blank or tab, and a quote inside it is kept as an ordinary
    // character.
    size_t end = line.find_first_of(" \t", at);
    if (end == std::string::npos) end = line.size();
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  return words;
}

// In base 16 a leading "0x" is optional, so "0x7D" and "7D" both give 125. An empty string, a
// sign, trailing characters or a value too large for 64 bits all throw.
uint64_t Number(const std::string& text, int base, const std::string& where) {
  uint64_t value = 0;
  const std::string digits = base == 16 && text.starts_with("0x") ? text.substr(2) : text;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  // Missing fields arrive here as empty strings, because ParseManifest reads them with map
  // operator[].
  if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
    throw TError(where + ": \"" + text + "\" is not a number");
  return value;
}

}  // namespace

std::string PictureFileName(const TFshImageInfo& image) {
  char index[32];
  // At least three digits with more kept as needed: index 7 gives "007_", index 1234 gives
  // "1234_".
  std::snprintf(index, sizeof index, "%03zu_", image.Index);
  std::string name = index;
  for (const char c : image.Tag) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_';
    // Works byte by byte, so each byte of a multi-byte UTF-8 character becomes its own "_": tag "k
    // t\"" gives "000_k_t_.png".
    name += safe ? c : '_';
  }
  return name + ".png";
}

std::string ManifestText(const std::string& source, bool compressed, const TFshLayout& layout,
                         const std::vector<std::optional<uint32_t>>& crcs) {
  // ParseManifest refuses any text whose first line is not exactly this.
  std::string text = std::string(kImageManifestMagic) + "\n";
  text += "# Edit the PNG files, then: kelofs -packimages FOLDER TARGET\n";
  text += "source " + EscapedText(source) + " stored " + (compressed ? "refpack" : "plain") + "\n";
  for (const TFshImageInfo& image : layout.Images) {
    text += "image " + std::to_string(image.Index) + " tag \"" +
            EscapedText(std::string_view(image.Tag.data(), image.Tag.size())) + "\" format " +
            FormatText(image) + " code " + CodeText(image.Code) + " size " +
            std::to_string(image.Width) + "x" + std::to_string(image.Height) + " mipmaps " +
            std::to_string(image.Mipmaps);
    // Images past the end of crcs count as having no PNG written.
    const std::optional<uint32_t> crc =
        image.Index < crcs.size() ? crcs[image.Index] : std::nullopt;
    if (crc) text += " png " + PictureFileName(image) + " crc32 " + Hex(*crc, 8);
    // A non-palette image without a PNG is marked skipped with its problem. An image with a PNG,
    // or a palette image, gets its problem as a note only when there is one.
    if (!crc && image.State != TFshImageState::Palette)
      text += " skipped \"" + EscapedText(image.Problem, true) + "\"";
    else if (!image.Problem.empty())
      text += " note \"" + EscapedText(image.Problem, true) + "\"";
    text += "\n";
    for (const TFshAttachment& block : image.Attachments) {
      text += "  attachment " + CodeText(block.Code) + " " + KindName(block.Kind) + " at " +
              std::to_string(block.Offset) + " bytes " + std::to_string(block.Size);
      if (block.Kind == TFshBlockKind::Palette) text += " colours " + std::to_string(block.Colours);
      if (block.Kind == TFshBlockKind::HashRecord || block.Kind == TFshBlockKind::Name)
        text += " text \"" + EscapedText(block.Text, true) + "\"";
      text += "\n";
    }
  }
  return text;
}

TImageManifest ParseManifest(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  size_t number = 0;
  TImageManifest manifest;
  bool magic = false;
  while (std::getline(in, line)) {
    ++number;
    // Strips a trailing carriage return, so manifests saved with CRLF line ends still parse.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!magic) {
      if (line != kImageManifestMagic) throw TError("not an image folder manifest");
      magic = true;
      continue;
    }
    const std::string where = "manifest line " + std::to_string(number);
    std::vector<std::string> words;
    try {
      words = Words(line);
    } catch (const TError& error) {
      throw TError(where + ": " + error.what());
    }
    // Attachment lines carry nothing that packing reads, so they are passed over like comments and
    // blank lines.
    if (words.empty() || words[0].starts_with("#") || words[0] == "attachment") continue;
    if (words[0] == "source") {
      // Exactly four words are required. A second source line replaces the first.
      if (words.size() != 4 || words[2] != "stored" ||
          (words[3] != "plain" && words[3] != "refpack"))
        throw TError(where + ": expected: source NAME stored plain|refpack");
      manifest.Source = words[1];
      manifest.Compressed = words[3] == "refpack";
      continue;
    }
    // After "image INDEX" the words come in key/value pairs, so an odd count means a key without a
    // value.
    if (words[0] != "image" || words.size() < 2 || words.size() % 2 != 0)
      throw TError(where + ": expected an image, attachment or source line");
    std::map<std::string, std::string> fields;
    // A repeated key keeps its last value. Unknown keys are stored and never read.
    for (size_t i = 2; i + 1 < words.size(); i += 2)
      fields[words[i]] = words[i + 1];
    TManifestImage image;
    image.Index = Number(words[1], 10, where);
    // Tag and format may end up empty when they are absent. Code, size and mipmaps cannot, because
    // Number refuses empty text.
    image.Tag = fields["tag"];
    image.Format = fields["format"];
    // Only the low byte is kept, so a code of 0x17D would read as 0x7D.
    image.Code = static_cast<uint8_t>(Number(fields["code"], 16, where));
    const std::string size = fields["size"];
    // Splits at the first "x": "8x4" gives 8 and 4, and "11" has no "x" and is refused.
    const size_t x = size.find('x');
    if (x == std::string::npos) throw TError(where + ": the size is not WIDTHxHEIGHT");
    image.Width = static_cast<uint32_t>(Number(size.substr(0, x), 10, where));
    image.Height = static_cast<uint32_t>(Number(size.substr(x + 1), 10, where));
    image.Mipmaps = static_cast<unsigned>(Number(fields["mipmaps"], 10, where));
    // crc32 is read only with png. A png without crc32 fails as an empty number.
    if (fields.count("png")) {
      image.Png = fields["png"];
      image.Crc = static_cast<uint32_t>(Number(fields["crc32"], 16, where));
    }
    manifest.Images.push_back(std::move(image));
  }
  // Empty text never reaches the magic check inside the loop.
  if (!magic) throw TError("not an image folder manifest");
  if (manifest.Source.empty()) throw TError("the manifest names no source file");
  return manifest;
}

}  // namespace kelofs
