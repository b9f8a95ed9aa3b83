// The page of -browse: one self-contained HTML file (inline style and
// script, nothing fetched but the pictures beside it) that shows every file
// of a game or archive from one embedded JSON array, rendered a slice at a
// time, with a filter box and sorting by column.
//
// Every text of the page comes from the JSON block and reaches the document
// through textContent, never as markup: names from archives are untrusted.
// Test hook: "#filter=TEXT" in the address fills the filter box; the body
// keeps data-rows (all rows), data-visible-rows (rows the filter leaves)
// and data-thumbs-loaded (thumbnails decoded so far).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fs/image_gallery.h"

namespace kelofs {

struct TBrowseRow {
  std::string Name;  // as the archive stores it (bytes, maybe not UTF-8)
  std::string Archive;
  int64_t Size = -1;  // -1: not known
  int64_t StoredSize = -1;
  std::string Compression;  // "none", "RefPack", "whole archive" ...
  std::string Agreement;    // "ok", "not in FAT", "FAT disagrees", "FAT only", "-"
  std::vector<std::string> Problems;
  // The pictures of an FSH file, their paths relative to the page.
  std::vector<TGalleryPicture> Images;
};

struct TBrowsePage {
  std::string Title;                  // what was browsed
  std::string Summary;                // one line: files, archives, problems
  std::vector<std::string> Problems;  // those of no single row (header files, journals ...)
  std::vector<TBrowseRow> Rows;
};

// bytes as a JSON string, quotes included, safe inside a <script> element:
// '"' and '\' escaped; control characters, DEL, '<', '>', '&', U+2028 and
// U+2029 as \uXXXX; well-formed UTF-8 kept; every byte of malformed UTF-8
// written as the text "\xNN".
std::string JsonString(std::string_view bytes);

// The rows as one JSON array, a row an array: name, archive, size, stored
// size, compression, agreement, [problems], [[label, full, thumb, problem]
// per picture].
std::string BrowseRowsJson(const std::vector<TBrowseRow>& rows);

// The whole page.
std::string BrowsePageHtml(const TBrowsePage& page);

}  // namespace kelofs
