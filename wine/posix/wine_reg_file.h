// The text files in which Wine keeps a prefix's registry: system.reg holds
// HKEY_LOCAL_MACHINE, user.reg HKEY_CURRENT_USER. Layout:
//
//   WINE REGISTRY Version 2            header line, required
//   ;; comment                         lines beginning with ";"
//   #arch=win64                        options before the first key
//   [Software\\EA Sports\\FIFA 09] 1300000000     a key and its Unix time
//   #time=1cbd5f0e6a4b2c0              options of that key (FILETIME in hex)
//   "Install Dir"="C:\\Games\\FIFA 09" a string value; @= is the unnamed one
//   "Path"=str(2):"%ProgramFiles%\\x"  an expandable string
//   "Data"=hex(2):25,00,41,00,00,00,\  UTF-16LE bytes, continued on the next
//     00,00                            line after a trailing backslash
//   "Count"=dword:00000001             numbers and raw bytes (hex:, hex(N):)
//
// Key and value names and string data use C-style escapes: \\ \" \a \b \e
// \f \n \r \t \v, \x followed by up to four hex digits (a UTF-16 unit) and
// \ followed by up to three octal digits. Hex data on a last line without
// its line break counts as cut off. Text is handed out as 8-bit bytes:
// units up to 0xFF as themselves, others as "?".
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelofs::posix {

// Larger files are not read: a real prefix's registry stays far below.
inline constexpr size_t kMaxRegFileSize = size_t{64} << 20;
// Skipped lines are described one by one up to this count, then summed up.
inline constexpr size_t kMaxRegFileNotes = 10;

class TWineRegFile {
 public:
  // Parses text. Never throws for bad content: a file without the header
  // line has no values, and lines that are not understood are skipped and
  // described in Notes().
  explicit TWineRegFile(std::string text);

  // True when the header line is present.
  bool Valid() const { return valid_; }
  // True when the options before the first key say "#arch=win64".
  bool Is64Bit() const { return is64Bit_; }
  // "line N: reason" for skipped lines, at most kMaxRegFileNotes of them plus
  // one line counting the rest.
  const std::vector<std::string>& Notes() const { return notes_; }
  const std::string& Text() const { return text_; }

  // keyPath uses single backslashes; names compare without regard to case
  // (A to Z and the Latin-1 letters). An empty valueName is the unnamed
  // value. When a value appears more than once, the last one counts, as
  // Wine loads it.
  bool HasKey(const std::string& keyPath) const;
  // The text of a string value ("...", str(1|2):, hex(1|2):), without its
  // terminator; nothing for a missing key or value or another kind.
  std::optional<std::string> ReadString(const std::string& keyPath,
                                        const std::string& valueName) const;

  // Sets a string value. Only the lines of that value and the time stamps of
  // its key change (to unixTime); a missing value is added at the end of its
  // key's section, a missing key as a new section at the end of the file.
  // Every other byte stays. False, changing nothing, when the file is not
  // Valid().
  bool WriteString(const std::string& keyPath, const std::string& valueName,
                   const std::string& value, int64_t unixTime);

 private:
  struct TValue {
    std::string Name;     // folded
    std::string Written;  // as the file spells it
    size_t Begin = 0;     // first byte of its line
    size_t End = 0;       // past its last line's line break
    bool IsString = false;
    std::string Text;
  };
  struct TSection {
    size_t HeaderBegin = 0;
    size_t HeaderEnd = 0;   // past the header line's line break
    size_t StampBegin = 0;  // the Unix time after "]"; empty when absent
    size_t StampEnd = 0;
    size_t TimeBegin = 0;  // the digits of "#time="; empty when absent
    size_t TimeEnd = 0;
    size_t ContentEnd = 0;  // past the last non-blank line of the section
    std::vector<TValue> Values;
  };

  void Parse();
  void Note(size_t lineNumber, const std::string& reason);
  // What goes before text inserted at position at: a line break when the
  // line there is unfinished, and an empty line after a continuation mark.
  std::string Separation(size_t at) const;
  const TValue* FindValue(const std::string& keyPath, const std::string& valueName,
                          size_t* sectionIndex) const;

  std::string text_;
  bool valid_ = false;
  bool is64Bit_ = false;
  std::string newline_ = "\n";
  std::vector<TSection> sections_;
  // Folded key path to the indices of its sections, in file order.
  std::unordered_map<std::string, std::vector<size_t>> keys_;
  std::vector<std::string> notes_;
  size_t skippedLines_ = 0;
};

// A key path with single backslashes in the form lookups use: empty
// components dropped, letters folded.
std::string FoldRegistryPath(const std::string& keyPath);

}  // namespace kelofs::posix
