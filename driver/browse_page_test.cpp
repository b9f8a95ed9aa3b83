/*
 * Tests the page builder declared in browse_page.h. One test holds JsonString to a table of exact
 * outputs: escapes, kept UTF-8, and malformed bytes written as text. One pins the line layout of
 * BrowseRowsJson. The last puts a hostile string into every text field of a page and counts
 * substrings of the rendered HTML, proving the string stays inside JSON strings.
 */
#include "driver/browse_page.h"

#include <gtest/gtest.h>

namespace kelofs {
namespace {

// Counts overlapping matches, because each search resumes one byte after the last hit: "aa" in
// "aaa" counts 2.
size_t Occurrences(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
    ++n;
  return n;
}

TEST(BrowsePage, JsonStringEscapesWhatCouldEndTheBlockOrBreakTheText) {
  struct TCase {
    std::string Bytes;
    std::string Json;
  };
  // Each case pairs raw bytes with the exact expected JSON text. The NUL case is built with an
  // explicit length of 8, so the '\0' and the bytes after it reach JsonString.
  const std::vector<TCase> cases = {
      {"data/kits/kit_01.fsh", R"("data/kits/kit_01.fsh")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"</script><script>alert(1)</script>",
       R"("\u003c/script\u003e\u003cscript\u003ealert(1)\u003c/script\u003e")"},
      {"<!--&", R"("\u003c!--\u0026")"},
      {std::string("t\tn\nz\0e\x7F", 8), R"("t\u0009n\u000az\u0000e\u007f")"},
      {"\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B", "\"\xD0\x98\xD0\xB3\xD1\x80\xD1\x8B\""},  // Cyrillic
      {"\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},  // four bytes kept
      {"line\xE2\x80\xA8sep\xE2\x80\xA9", R"("line\u2028sep\u2029")"},
      {"b\xE9.dat", R"("b\\xE9.dat")"},          // a Windows-1252 byte: not UTF-8
      {"\xC0\xAF", R"("\\xC0\\xAF")"},           // overlong '/'
      {"\xED\xA0\x80", R"("\\xED\\xA0\\x80")"},  // a surrogate
      {"cut\xE2\x80", R"("cut\\xE2\\x80")"},     // a sequence cut short
      {"", R"("")"},
  };
  // The expected JSON is streamed into the failure message, so a failing case names itself.
  for (const TCase& c : cases)
    EXPECT_EQ(JsonString(c.Bytes), c.Json) << c.Json;
}

TEST(BrowsePage, RowsAreOneArrayOfArrays) {
  // Aggregate order is Name, Archive, Size, StoredSize, Compression, Agreement, Problems, Images.
  // Each picture holds label, full path, thumbnail path and problem.
  TBrowseRow plain{"a.dat", "zdata_01.big", 10, 10, "none", "ok", {}, {}};
  TBrowseRow image{"k.fsh",
                   "zdata_02.big",
                   1000,
                   120,
                   "RefPack",
                   "FAT disagrees",
                   {"fifa.fat records 9 bytes"},
                   {{"000 kit0", "img/1_000_kit0.png", "img/t/1_000_kit0.png", ""},
                    {"001 odd", "", "", "format 0x01 not known"}}};
  // Rows are joined by ",\n" between "[\n" and "\n]", so the empty list at the end yields "[\n]".
  EXPECT_EQ(BrowseRowsJson({plain, image}),
            "[\n"
            R"(["a.dat","zdata_01.big",10,10,"none","ok",[],[]],)"
            "\n"
            R"(["k.fsh","zdata_02.big",1000,120,"RefPack","FAT disagrees",)"
            R"(["fifa.fat records 9 bytes"],)"
            R"([["000 kit0","img/1_000_kit0.png","img/t/1_000_kit0.png",""],)"
            R"(["001 odd","","","format 0x01 not known"]]])"
            "\n]");
  EXPECT_EQ(BrowseRowsJson({}), "[\n]");
}

// Hostile names anywhere in the page stay inside their JSON strings: the
// page's own three script elements are the only ones, and nothing of the
// names appears as markup.
TEST(BrowsePage, HostileNamesNeverBecomeMarkup) {
  // The string combines a script close tag, an image tag with an event handler, both quote kinds,
  // an ampersand and the control byte 0x01.
  const std::string hostile = "</script><img src=x onerror=alert(1)>\"'&\x01";
  TBrowsePage page;
  page.Title = hostile;
  page.Summary = hostile;
  page.Problems = {hostile};
  page.Rows.push_back(
      {hostile, hostile, 1, 1, hostile, hostile, {hostile}, {{hostile, "", "", hostile}}});
  const std::string html = BrowsePageHtml(page);
  // Exactly three openers and three closers: only the page's own elements, so no name closed a
  // script block.
  EXPECT_EQ(Occurrences(html, "</script>"), 3u);
  EXPECT_EQ(Occurrences(html, "<script"), 3u);
  EXPECT_EQ(Occurrences(html, "<img"), 0u);
  // The ten are Title, Summary, the page problem, the row's name, archive, compression, agreement
  // and problem, and the picture's label and problem.
  EXPECT_EQ(Occurrences(html, "onerror"), 10u);  // inside the ten JSON strings
  EXPECT_EQ(html.find('\x01'), std::string::npos);
  EXPECT_EQ(Occurrences(html, "innerHTML"), 0u);
  EXPECT_NE(html.find(R"(<script type="application/json" id="files">)"), std::string::npos);
}

}  // namespace
}  // namespace kelofs
