#include "wine/posix/wine_reg_file.h"

#include <algorithm>
#include <string_view>

#include "base/path_text.h"
#include "base/text_encoding.h"

namespace kelofs::posix {

namespace {

constexpr std::string_view kHeaderLine = "WINE REGISTRY Version 2";
constexpr std::string_view kArch64Option = "#arch=win64";
constexpr std::string_view kTimeOption = "#time=";
// Seconds from 1601-01-01 (FILETIME) to 1970-01-01 (Unix time).
constexpr int64_t kFileTimeEpochOffset = 11644473600;
constexpr int64_t kFileTimeUnitsPerSecond = 10000000;

struct TLine {
  size_t Begin = 0;
  size_t End = 0;   // before the line break (and a CR in front of it)
  size_t Next = 0;  // past the line break
};

TLine LineAt(const std::string& text, size_t at) {
  TLine line;
  line.Begin = at;
  const size_t lf = text.find('\n', at);
  line.Next = lf == std::string::npos ? text.size() : lf + 1;
  line.End = lf == std::string::npos ? text.size() : lf;
  if (line.End > line.Begin && text[line.End - 1] == '\r') --line.End;
  return line;
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The next code point of UTF-8 text; a byte that starts no well-formed
// sequence is taken as the Latin-1 character of that value. Advances i.
uint32_t NextPoint(std::string_view s, size_t& i);

// Letter case folded as Windows folds registry names, for the scripts these
// names come in: ASCII, Latin-1, Greek and Cyrillic capitals.
uint32_t FoldPoint(uint32_t p) {
  if (p >= 'A' && p <= 'Z') return p + 32;
  if (p >= 0xC0 && p <= 0xDE && p != 0xD7) return p + 32;
  if (p >= 0x391 && p <= 0x3AB && p != 0x3A2) return p + 32;
  if (p >= 0x410 && p <= 0x42F) return p + 32;
  if (p >= 0x400 && p <= 0x40F) return p + 80;
  return p;
}

std::string Fold(std::string_view text) {
  std::string result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size();)
    AppendUtf8(result, FoldPoint(NextPoint(text, i)));
  return result;
}

// Text inside the program is UTF-8. UTF-16 units arrive one at a time: a
// high surrogate is held as its three-byte form until the low one that
// follows turns both into the four-byte form of their code point.
void AppendUnit(std::string& out, uint32_t unit) {
  if (unit >= 0xDC00 && unit <= 0xDFFF && out.size() >= 3 &&
      static_cast<unsigned char>(out[out.size() - 3]) == 0xED &&
      (static_cast<unsigned char>(out[out.size() - 2]) & 0xF0) == 0xA0) {
    const uint32_t high = 0xD000 | ((static_cast<unsigned char>(out[out.size() - 2]) & 0x3F) << 6) |
                          (static_cast<unsigned char>(out[out.size() - 1]) & 0x3F);
    out.resize(out.size() - 3);
    AppendUtf8(out, 0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
    return;
  }
  AppendUtf8(out, unit);
}

// A raw byte of 0x80 and above: a well-formed UTF-8 sequence gives its code
// point, anything else the byte itself. Advances i past what it used.
uint32_t DecodeRawByte(std::string_view s, size_t& i) {
  const auto lead = static_cast<unsigned char>(s[i]);
  size_t length = 0;
  uint32_t point = 0;
  uint32_t minimum = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, point = lead & 0x1F, minimum = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, point = lead & 0x0F, minimum = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, point = lead & 0x07, minimum = 0x10000;
  }
  bool wellFormed = length != 0 && s.size() - i >= length;
  for (size_t k = 1; wellFormed && k < length; ++k) {
    const auto next = static_cast<unsigned char>(s[i + k]);
    wellFormed = (next & 0xC0) == 0x80;
    point = (point << 6) | (next & 0x3F);
  }
  if (!wellFormed || point < minimum || point > 0x10FFFF) {
    ++i;
    return lead;
  }
  i += length;
  return point;
}

uint32_t NextPoint(std::string_view s, size_t& i) {
  if (static_cast<unsigned char>(s[i]) < 0x80) return static_cast<unsigned char>(s[i++]);
  return DecodeRawByte(s, i);
}

// Reads escaped text from s[i] up to the unescaped terminator; i ends past
// the terminator. False when the text ends first.
bool ReadEscaped(std::string_view s, size_t& i, char terminator, std::string& out) {
  while (i < s.size()) {
    const char c = s[i];
    if (c == terminator) {
      ++i;
      return true;
    }
    if (static_cast<unsigned char>(c) >= 0x80) {
      AppendUnit(out, DecodeRawByte(s, i));
      continue;
    }
    ++i;
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i >= s.size()) return false;
    const char e = s[i++];
    switch (e) {
      case 'a':
        out += '\a';
        break;
      case 'b':
        out += '\b';
        break;
      case 'e':
        out += '\x1b';
        break;
      case 'f':
        out += '\f';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'v':
        out += '\v';
        break;
      case 'x': {
        uint32_t unit = 0;
        size_t digits = 0;
        for (; digits < 4 && i < s.size() && HexDigit(s[i]) >= 0; ++digits, ++i)
          unit = unit * 16 + static_cast<uint32_t>(HexDigit(s[i]));
        if (digits == 0)
          out += 'x';
        else
          AppendUnit(out, unit);
        break;
      }
      default:
        if (e >= '0' && e <= '7') {
          uint32_t unit = static_cast<uint32_t>(e - '0');
          for (size_t digits = 1; digits < 3 && i < s.size() && s[i] >= '0' && s[i] <= '7';
               ++digits, ++i)
            unit = unit * 8 + static_cast<uint32_t>(s[i] - '0');
          AppendUnit(out, unit);
        } else {
          out += e;
        }
    }
  }
  return false;
}

std::string Escape(const std::string& text, std::string_view special) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const auto u = static_cast<unsigned char>(c);
    if (c == '\\' || special.find(c) != std::string_view::npos) {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      static constexpr std::string_view kNamed = "\a\b\x1b\f\n\r\t\v";
      static constexpr std::string_view kLetters = "abefnrtv";
      const size_t named = kNamed.find(c);
      out += '\\';
      if (named != std::string_view::npos) {
        out += kLetters[named];
      } else {
        out += static_cast<char>('0' + (u >> 6));
        out += static_cast<char>('0' + ((u >> 3) & 7));
        out += static_cast<char>('0' + (u & 7));
      }
    } else if (u >= 0x80) {
      // Wine's own form: each UTF-16 unit of the character as \\x and four
      // hexadecimal digits.
      uint32_t point = NextPoint(text, i);
      --i;
      uint32_t units[2] = {point, 0};
      if (point >= 0x10000) {
        point -= 0x10000;
        units[0] = 0xD800 + (point >> 10);
        units[1] = 0xDC00 + (point & 0x3FF);
      }
      for (const uint32_t unit : units) {
        if (unit == 0) break;
        out += "\\x";
        for (int shift = 12; shift >= 0; shift -= 4)
          out += kHex[(unit >> shift) & 15];
      }
    } else {
      out += c;
    }
  }
  return out;
}

// A registry key path's names; "\" alone separates them.
std::vector<std::string> PathComponents(const std::string& keyPath) {
  return PathNames(keyPath, "\\");
}

std::string ToHex(uint64_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string digits;
  do {
    digits.insert(digits.begin(), kHex[value & 15]);
    value >>= 4;
  } while (value != 0);
  return digits;
}

// Data of a value after "=", read from text at i, which may continue over
// further lines (hex data ending in "\"). On success, line is the last line
// used.
class TDataReader {
 public:
  TDataReader(const std::string& text, TLine& line, size_t& lineNumber)
      : text_(text), line_(line), lineNumber_(lineNumber) {}

  // True when the value parses; isString and out describe it.
  bool Read(size_t i, bool& isString, std::string& out) {
    const std::string_view rest(text_.data() + i, line_.End - i);
    if (!rest.empty() && rest[0] == '"') {
      isString = true;
      return ReadQuotedToEnd(i + 1, out);
    }
    if (rest.rfind("str(", 0) == 0) {
      size_t at = i + 4;
      uint32_t type = 0;
      if (!ReadTypeNumber(at, type) || at >= line_.End || text_[at] != '"') return false;
      std::string text;
      if (!ReadQuotedToEnd(at + 1, text)) return false;
      isString = type == 1 || type == 2;
      if (isString) out = std::move(text);
      return true;
    }
    if (rest.rfind("hex", 0) == 0) {
      size_t at = i + 3;
      uint32_t type = 3;  // plain "hex:" is raw bytes
      if (at < line_.End && text_[at] == '(') {
        ++at;
        if (!ReadTypeNumber(at, type)) return false;
        --at;
      }
      if (at >= line_.End || text_[at] != ':') return false;
      std::vector<uint8_t> bytes;
      if (!ReadHexBytes(at + 1, bytes)) return false;
      isString = type == 1 || type == 2;
      if (isString) out = Utf16Text(bytes);
      return true;
    }
    if (rest.rfind("dword:", 0) == 0) {
      size_t at = i + 6;
      size_t digits = 0;
      for (; at < line_.End && HexDigit(text_[at]) >= 0; ++at)
        ++digits;
      isString = false;
      return digits == 8 && OnlyBlanks(at);
    }
    return false;
  }

 private:
  bool OnlyBlanks(size_t at) const {
    for (; at < line_.End; ++at)
      if (!IsBlank(text_[at])) return false;
    return true;
  }

  bool ReadQuotedToEnd(size_t at, std::string& out) {
    const std::string_view s(text_.data(), line_.End);
    return ReadEscaped(s, at, '"', out) && OnlyBlanks(at);
  }

  // A hex number followed by "):"; at ends past the ":".
  bool ReadTypeNumber(size_t& at, uint32_t& type) {
    size_t digits = 0;
    type = 0;
    for (; at < line_.End && HexDigit(text_[at]) >= 0; ++at) {
      if (++digits > 8) return false;
      type = type * 16 + static_cast<uint32_t>(HexDigit(text_[at]));
    }
    if (digits == 0 || at + 1 >= line_.End || text_[at] != ')' || text_[at + 1] != ':')
      return false;
    at += 2;
    return true;
  }

  // Hex data carries no end mark: data on a last line without its line
  // break may have been cut off, and is not taken.
  bool LineFinished() const { return line_.Next > line_.End; }

  bool ReadHexBytes(size_t at, std::vector<uint8_t>& bytes) {
    for (;;) {
      while (at < line_.End && IsBlank(text_[at]))
        ++at;
      if (at >= line_.End) return LineFinished();
      if (text_[at] == '\\') {
        if (!OnlyBlanks(at + 1) || line_.Next >= text_.size()) return false;
        line_ = LineAt(text_, line_.Next);
        ++lineNumber_;
        at = line_.Begin;
        continue;
      }
      if (line_.End - at < 2) return false;
      const int high = HexDigit(text_[at]);
      const int low = HexDigit(text_[at + 1]);
      if (high < 0 || low < 0) return false;
      bytes.push_back(static_cast<uint8_t>(high * 16 + low));
      at += 2;
      while (at < line_.End && IsBlank(text_[at]))
        ++at;
      if (at >= line_.End) return LineFinished();
      if (text_[at] == ',') {
        ++at;
      } else if (text_[at] != '\\') {
        return false;
      }
    }
  }

  static std::string Utf16Text(const std::vector<uint8_t>& bytes) {
    std::string out;
    for (size_t k = 0; k + 1 < bytes.size(); k += 2) {
      const uint32_t unit = bytes[k] | (uint32_t{bytes[k + 1]} << 8);
      if (unit == 0) break;
      AppendUnit(out, unit);
    }
    return out;
  }

  const std::string& text_;
  TLine& line_;
  size_t& lineNumber_;
};

}  // namespace

std::string FoldRegistryPath(const std::string& keyPath) {
  std::string result;
  for (const std::string& part : PathComponents(keyPath)) {
    if (!result.empty()) result += '\\';
    result += Fold(part);
  }
  return result;
}

TWineRegFile::TWineRegFile(std::string text) : text_(std::move(text)) {
  Parse();
}

void TWineRegFile::Note(size_t lineNumber, const std::string& reason) {
  ++skippedLines_;
  if (skippedLines_ <= kMaxRegFileNotes)
    notes_.push_back("line " + std::to_string(lineNumber) + " skipped: " + reason);
}

void TWineRegFile::Parse() {
  const TLine header = LineAt(text_, 0);
  if (std::string_view(text_).substr(header.Begin, header.End - header.Begin) != kHeaderLine) {
    notes_.push_back("not a Wine registry file (no \"" + std::string(kHeaderLine) + "\" line)");
    return;
  }
  valid_ = true;
  if (header.Next > header.End + 1) newline_ = "\r\n";

  bool inKey = false;  // false before the first key and after a broken one
  size_t lineNumber = 1;
  for (TLine line = LineAt(text_, header.Next); line.Begin < text_.size();
       line = LineAt(text_, line.Next)) {
    ++lineNumber;
    size_t at = line.Begin;
    while (at < line.End && IsBlank(text_[at]))
      ++at;
    if (at >= line.End) continue;
    const std::string_view content(text_.data() + at, line.End - at);
    const char first = content[0];
    if (first == ';' || first == '#') {
      if (first == '#' && sections_.empty() && content == kArch64Option) is64Bit_ = true;
      if (!inKey) continue;
      TSection& section = sections_.back();
      if (content.rfind(kTimeOption, 0) == 0) {
        section.TimeBegin = at + kTimeOption.size();
        section.TimeEnd = line.End;
      }
      section.ContentEnd = line.Next;
    } else if (first == '[') {
      size_t i = at + 1;
      std::string name;
      const std::string_view s(text_.data(), line.End);
      if (!ReadEscaped(s, i, ']', name)) {
        inKey = false;
        Note(lineNumber, "key name without \"]\"");
        continue;
      }
      TSection section;
      section.HeaderBegin = line.Begin;
      section.HeaderEnd = line.Next;
      section.ContentEnd = line.Next;
      while (i < line.End && IsBlank(text_[i]))
        ++i;
      section.StampBegin = i;
      while (i < line.End && text_[i] >= '0' && text_[i] <= '9')
        ++i;
      section.StampEnd = i;
      keys_[FoldRegistryPath(name)].push_back(sections_.size());
      sections_.push_back(std::move(section));
      inKey = true;
    } else if (first == '"' || first == '@') {
      const size_t valueLine = lineNumber;
      TValue value;
      value.Begin = line.Begin;
      size_t i = at + 1;
      bool ok = true;
      if (first == '"')
        ok = ReadEscaped(std::string_view(text_.data(), line.End), i, '"', value.Name);
      ok = ok && i < line.End && text_[i] == '=';
      // A broken value may still have swallowed continuation lines; they are
      // part of what is skipped.
      ok = ok && TDataReader(text_, line, lineNumber).Read(i + 1, value.IsString, value.Text);
      if (!inKey) {
        Note(valueLine, "value outside a key");
        continue;
      }
      sections_.back().ContentEnd = line.Next;
      if (!ok) {
        Note(valueLine, "malformed value");
        continue;
      }
      value.Written = value.Name;
      value.Name = Fold(value.Name);
      value.End = line.Next;
      sections_.back().Values.push_back(std::move(value));
    } else {
      Note(lineNumber, "not a key, value, option or comment");
      if (inKey) sections_.back().ContentEnd = line.Next;
    }
  }
  if (skippedLines_ > kMaxRegFileNotes)
    notes_.push_back(std::to_string(skippedLines_ - kMaxRegFileNotes) + " more lines skipped");
}

std::string TWineRegFile::Separation(size_t at) const {
  std::string text;
  // A last line cut after its carriage return is completed, not given a
  // second one, which would become part of its value.
  if (at > 0 && text_[at - 1] == '\r')
    text += "\n";
  else if (at > 0 && text_[at - 1] != '\n')
    text += newline_;
  // A line cut after its continuation mark would swallow the new line.
  size_t end = at;
  while (end > 0 && (text_[end - 1] == '\n' || text_[end - 1] == '\r' || IsBlank(text_[end - 1])))
    --end;
  if (end > 0 && text_[end - 1] == '\\') text += newline_;
  return text;
}

const TWineRegFile::TValue* TWineRegFile::FindValue(const std::string& keyPath,
                                                    const std::string& valueName,
                                                    size_t* sectionIndex) const {
  const auto key = keys_.find(FoldRegistryPath(keyPath));
  if (key == keys_.end()) return nullptr;
  const std::string name = Fold(valueName);
  for (auto index = key->second.rbegin(); index != key->second.rend(); ++index) {
    const std::vector<TValue>& values = sections_[*index].Values;
    for (auto value = values.rbegin(); value != values.rend(); ++value) {
      if (value->Name != name) continue;
      if (sectionIndex) *sectionIndex = *index;
      return &*value;
    }
  }
  return nullptr;
}

bool TWineRegFile::HasKey(const std::string& keyPath) const {
  return keys_.count(FoldRegistryPath(keyPath)) != 0;
}

std::optional<std::string> TWineRegFile::ReadString(const std::string& keyPath,
                                                    const std::string& valueName) const {
  const TValue* value = FindValue(keyPath, valueName, nullptr);
  if (!value || !value->IsString) return std::nullopt;
  return value->Text;
}

bool TWineRegFile::WriteString(const std::string& keyPath, const std::string& valueName,
                               const std::string& value, int64_t unixTime) {
  if (!valid_) return false;
  size_t sectionIndex = 0;
  const TValue* existing = FindValue(keyPath, valueName, &sectionIndex);
  // An existing value keeps the spelling of its name, as Windows keeps it.
  const std::string& name = existing ? existing->Written : valueName;
  const std::string valueLine =
      (name.empty() ? std::string("@") : "\"" + Escape(name, "\"") + "\"") + "=\"" +
      Escape(value, "\"") + "\"" + newline_;
  const std::string stamp = std::to_string(unixTime);
  const std::string fileTime =
      ToHex(static_cast<uint64_t>(unixTime + kFileTimeEpochOffset) * kFileTimeUnitsPerSecond);

  struct TEdit {
    size_t At;
    size_t Length;
    std::string Text;
  };
  std::vector<TEdit> edits;
  const TSection* section = nullptr;
  if (existing) {
    section = &sections_[sectionIndex];
    // A last line without its line break gets one from the new text.
    edits.push_back({existing->Begin, existing->End - existing->Begin, valueLine});
  } else if (const auto key = keys_.find(FoldRegistryPath(keyPath)); key != keys_.end()) {
    section = &sections_[key->second.back()];
    edits.push_back({section->ContentEnd, 0, Separation(section->ContentEnd) + valueLine});
  }
  if (section) {
    if (section->TimeEnd > section->TimeBegin)
      edits.push_back({section->TimeBegin, section->TimeEnd - section->TimeBegin, fileTime});
    if (section->StampEnd > section->StampBegin)
      edits.push_back({section->StampBegin, section->StampEnd - section->StampBegin, stamp});
  } else {
    std::string keyName;
    for (const std::string& part : PathComponents(keyPath)) {
      if (!keyName.empty()) keyName += "\\\\";
      keyName += Escape(part, "[]");
    }
    std::string added = Separation(text_.size());
    added += newline_ + "[" + keyName + "] " + stamp + newline_ + "#time=" + fileTime + newline_ +
             valueLine;
    edits.push_back({text_.size(), 0, added});
  }

  std::string text = text_;
  // From the back, so earlier positions stay valid.
  std::sort(edits.begin(), edits.end(), [](const TEdit& a, const TEdit& b) { return a.At > b.At; });
  for (const TEdit& edit : edits)
    text.replace(edit.At, edit.Length, edit.Text);
  *this = TWineRegFile(std::move(text));
  return true;
}

}  // namespace kelofs::posix
