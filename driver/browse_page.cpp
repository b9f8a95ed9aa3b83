/*
 * Builds the browse page as one self-contained HTML text. BrowsePageHtml joins, in order, the
 * fixed markup and styles, a JSON block with title, summary and general problems, a JSON block of
 * rows, and the script. JsonString escapes every text so no name can end its script element early.
 * The script adds rows to the table 200 at a time as the reader scrolls. It filters on name,
 * archive, compression and agreement 60 ms after typing stops, and sorts by a clicked column,
 * keeping ties in row order. A starting filter is taken from "#filter=" in the address.
 */
#include "driver/browse_page.h"

#include <cstdio>

#include "base/text_encoding.h"

namespace kelofs {

namespace {

// Everything of the page but its two data blocks, which come between the
// parts. Kept ASCII: the page declares UTF-8, the names inside it are the
// only text that may not be.
constexpr std::string_view kHead = R"PAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>KeloFS</title>
<style>
body { font: 14px/1.4 system-ui, sans-serif; margin: 0; color: #222; background: #fafafa; }
header { background: #fff; border-bottom: 1px solid #ccc; padding: 10px 12px; }
h1 { font-size: 17px; margin: 0 0 4px; word-break: break-all; }
#summary { margin: 0 0 8px; color: #444; }
#filter { width: min(32em, 90vw); padding: 4px 6px; font: inherit; }
#count { margin-left: 10px; color: #555; }
#problems { margin: 8px 0 0; padding-left: 20px; color: #a33; }
#problems:empty { display: none; }
table { border-collapse: collapse; width: 100%; }
th { position: sticky; top: 0; background: #e9e9e9; cursor: pointer; text-align: left;
     padding: 5px 8px; white-space: nowrap; user-select: none; }
th[aria-sort=ascending]::after { content: " \25B2"; }
th[aria-sort=descending]::after { content: " \25BC"; }
td { padding: 3px 8px; border-top: 1px solid #e4e4e4; vertical-align: top; }
td:first-child { word-break: break-all; }
td.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
tr.bad td { background: #fff1f0; }
.pics { display: flex; flex-wrap: wrap; gap: 4px; margin-top: 4px; }
.pics img { display: block; min-width: 16px; min-height: 16px; border: 1px solid #bbb;
            image-rendering: pixelated;
            background: repeating-conic-gradient(#ddd 0 25%, #fff 0 50%) 0 0 / 12px 12px; }
.nopic, .why { font-size: 12px; color: #a33; }
#more { padding: 8px 12px; color: #666; }
</style>
</head>
<body>
<header>
<h1 id="title"></h1>
<p id="summary"></p>
<input id="filter" type="search" autocomplete="off"
       placeholder="Filter by name, archive, compression or agreement">
<span id="count"></span>
<ul id="problems"></ul>
</header>
<table>
<thead><tr><th data-key="0">Name</th><th data-key="1">Archive</th><th data-key="2">Size</th><th data-key="3">Stored size</th><th data-key="4">Compression</th><th data-key="5">FAT agreement</th></tr></thead>
<tbody id="rows"></tbody>
</table>
<div id="more"></div>
<script type="application/json" id="meta">)PAGE";

// Closes the "meta" block and opens the "files" block; the script finds both by these ids.
constexpr std::string_view kBetween = R"PAGE(</script>
<script type="application/json" id="files">)PAGE";

// Rows reach the document a slice at a time, as the reader scrolls; the
// filter and the sort work on indexes into the parsed array.
constexpr std::string_view kTail = R"PAGE(</script>
<script>
"use strict";
(function () {
  const SLICE = 200;
  const meta = JSON.parse(document.getElementById("meta").textContent);
  const rows = JSON.parse(document.getElementById("files").textContent);
  const body = document.body;
  const tbody = document.getElementById("rows");
  const more = document.getElementById("more");
  const filterBox = document.getElementById("filter");
  const count = document.getElementById("count");
  const heads = Array.from(document.querySelectorAll("th"));
  const number = (n) => n.toLocaleString("en-US");
  document.title = meta.title + " - KeloFS";
  document.getElementById("title").textContent = meta.title;
  document.getElementById("summary").textContent = meta.summary;
  for (const text of meta.problems) {
    const li = document.createElement("li");
    li.textContent = text;
    document.getElementById("problems").appendChild(li);
  }
  const keys = rows.map((r) => [r[0], r[1], r[4], r[5]].join("\n").toLowerCase());
  let order = rows.map((r, i) => i);
  let shown = order;
  let rendered = 0;
  let sortKey = -1;
  let sortDir = 1;
  let loaded = 0;
  body.dataset.rows = rows.length;
  body.dataset.visibleRows = rows.length;
  body.dataset.thumbsLoaded = 0;

  function cell(tr, text, className) {
    const td = document.createElement("td");
    td.textContent = text;
    if (className) td.className = className;
    tr.appendChild(td);
    return td;
  }
  function thumbLoaded() {
    if (this.complete && this.naturalWidth > 0 && !this.dataset.loaded) {
      this.dataset.loaded = "1";
      body.dataset.thumbsLoaded = ++loaded;
    }
  }
  function pictures(list) {
    const box = document.createElement("div");
    box.className = "pics";
    for (const [label, full, thumb, problem] of list) {
      if (!full) {
        const span = document.createElement("span");
        span.className = "nopic";
        span.textContent = label + ": " + problem;
        box.appendChild(span);
        continue;
      }
      const a = document.createElement("a");
      a.href = full;
      a.title = label;
      const img = document.createElement("img");
      img.loading = "lazy";
      img.alt = label;
      img.addEventListener("load", thumbLoaded);
      img.src = thumb;
      a.appendChild(img);
      box.appendChild(a);
    }
    return box;
  }
  function makeRow(r) {
    const tr = document.createElement("tr");
    if (r[6].length) tr.className = "bad";
    const name = cell(tr, r[0]);
    if (r[7].length) name.appendChild(pictures(r[7]));
    cell(tr, r[1]);
    cell(tr, r[2] < 0 ? "-" : number(r[2]), "n");
    cell(tr, r[3] < 0 ? "-" : number(r[3]), "n");
    cell(tr, r[4]);
    const agreement = cell(tr, r[5]);
    for (const text of r[6]) {
      const why = document.createElement("div");
      why.className = "why";
      why.textContent = text;
      agreement.appendChild(why);
    }
    return tr;
  }
  function renderSlice() {
    const end = Math.min(shown.length, rendered + SLICE);
    const part = document.createDocumentFragment();
    for (; rendered < end; ++rendered) part.appendChild(makeRow(rows[shown[rendered]]));
    tbody.appendChild(part);
    more.textContent = rendered < shown.length
        ? "Showing " + number(rendered) + " of " + number(shown.length) + "; scroll for more"
        : "";
  }
  function fill() {
    while (rendered < shown.length && more.getBoundingClientRect().top < innerHeight + 800)
      renderSlice();
  }
  function apply() {
    const wanted = filterBox.value.trim().toLowerCase();
    shown = wanted ? order.filter((i) => keys[i].includes(wanted)) : order;
    body.dataset.visibleRows = shown.length;
    count.textContent = number(shown.length) + " of " + number(rows.length) + " files";
    tbody.textContent = "";
    rendered = 0;
    renderSlice();
    fill();
  }
  function sortBy(th) {
    const k = Number(th.dataset.key);
    sortDir = k === sortKey ? -sortDir : 1;
    sortKey = k;
    order = rows.map((r, i) => i).sort((a, b) => {
      const x = rows[a][k];
      const y = rows[b][k];
      const c = typeof x === "number" ? x - y : x < y ? -1 : x > y ? 1 : 0;
      return c * sortDir || a - b;
    });
    for (const other of heads) other.removeAttribute("aria-sort");
    th.setAttribute("aria-sort", sortDir > 0 ? "ascending" : "descending");
    apply();
  }
  for (const th of heads) th.addEventListener("click", () => sortBy(th));
  let timer = 0;
  filterBox.addEventListener("input", () => {
    clearTimeout(timer);
    timer = setTimeout(apply, 60);
  });
  addEventListener("scroll", fill, { passive: true });
  addEventListener("resize", fill);
  function fromHash() {
    const match = /(?:^#|&)filter=([^&]*)/.exec(location.hash);
    if (!match) return;
    try {
      filterBox.value = decodeURIComponent(match[1]);
    } catch (e) {
      filterBox.value = match[1];
    }
  }
  addEventListener("hashchange", () => {
    fromHash();
    apply();
  });
  fromHash();
  apply();
})();
</script>
</body>
</html>
)PAGE";

void AppendEscape(std::string& out, unsigned code) {
  char text[8];
  std::snprintf(text, sizeof text, "\\u%04x", code);
  out += text;
}

// Bytes of the UTF-8 sequence a lead byte starts; 0 for a byte that
// starts none.
size_t SequenceLength(uint8_t lead) {
  // Only lead bytes of well-formed sequences count: 0xC3 gives 2, 0xE2 gives 3, 0xF0 gives 4.
  // Continuation bytes, 0xC0, 0xC1 and 0xF5 and above give 0; the caller checks the following
  // bytes.
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// An empty list gives "[]"; each text goes through JsonString.
std::string StringArray(const std::vector<std::string>& texts) {
  std::string out = "[";
  for (size_t k = 0; k < texts.size(); ++k)
    out += (k ? "," : "") + JsonString(texts[k]);
  return out + "]";
}

}  // namespace

std::string JsonString(std::string_view bytes) {
  std::string out = "\"";
  for (size_t at = 0; at < bytes.size();) {
    const auto b = static_cast<uint8_t>(bytes[at]);
    if (b < 0x80) {
      if (b == '"' || b == '\\') {
        out += '\\';
        out += static_cast<char>(b);
      } else if (b < 0x20 || b == 0x7F || b == '<' || b == '>' || b == '&') {
        AppendEscape(out, b);
      } else {
        out += static_cast<char>(b);
      }
      ++at;
      continue;
    }
    // A multi-byte sequence is copied whole only if its lead byte is valid, all its bytes are
    // present and IsValidUtf8 accepts them. A sequence cut off at the end falls to the byte case.
    // at is below size here, so the subtraction cannot wrap.
    const size_t length = SequenceLength(b);
    if (length > 0 && length <= bytes.size() - at && IsValidUtf8(bytes.substr(at, length))) {
      const std::string_view sequence = bytes.substr(at, length);
      if (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9")
        AppendEscape(out, sequence[2] == '\xA8' ? 0x2028 : 0x2029);
      else
        out += sequence;
      at += length;
      continue;
    }
    // Any other byte becomes visible text: a lone 0xE9 is written as \\xE9 in the JSON, which the
    // page shows as \xE9, keeping the JSON valid.
    char text[8];
    std::snprintf(text, sizeof text, "\\\\x%02X", b);
    out += text;
    ++at;
  }
  return out + "\"";
}

// The script reads each row's positions by number: 0 name, 1 archive, 2 size, 3 stored size, 4
// compression, 5 agreement, 6 problems, 7 pictures. A negative size shows as "-". Each picture is
// [label, full, thumb, problem]; one with an empty full shows as "label: problem" text. Example
// row: ["A.FSH","X.BIG",100,40,"RefPack","ok",[],[]].
std::string BrowseRowsJson(const std::vector<TBrowseRow>& rows) {
  std::string out = "[";
  for (size_t r = 0; r < rows.size(); ++r) {
    const TBrowseRow& row = rows[r];
    out += r ? ",\n[" : "\n[";
    out += JsonString(row.Name) + "," + JsonString(row.Archive) + "," + std::to_string(row.Size) +
           "," + std::to_string(row.StoredSize) + "," + JsonString(row.Compression) + "," +
           JsonString(row.Agreement) + "," + StringArray(row.Problems) + ",[";
    for (size_t k = 0; k < row.Images.size(); ++k) {
      const TGalleryPicture& image = row.Images[k];
      out += (k ? "," : "") + StringArray({image.Label, image.Full, image.Thumb, image.Problem});
    }
    out += "]]";
  }
  return out + "\n]";
}

// The meta object carries title, summary and problems. The script shows the title with " - KeloFS"
// as the document title, and lists the problems above the table, where the list is hidden when
// empty.
std::string BrowsePageHtml(const TBrowsePage& page) {
  std::string html(kHead);
  html += "{\"title\":" + JsonString(page.Title) + ",\"summary\":" + JsonString(page.Summary) +
          ",\"problems\":" + StringArray(page.Problems) + "}";
  html += kBetween;
  html += BrowseRowsJson(page.Rows);
  html += kTail;
  return html;
}

}  // namespace kelofs
