/*
 * Compiles a mustache listing template into three parts: the head before the single {{#Entries}}
 * section, the row inside it, and the tail after it. Head and tail are rendered by the engine for
 * every page from the page values. The row is rendered only twice, at compile time: once for a
 * file and once for a directory, with marker values. The result is cut at the markers into fixed
 * text and field slots, and AppendRow fills those slots with values escaped by escape.h, with no
 * engine call per row. Each slot records whether the template escaped that value, and raw use is
 * rejected.
 */
#include "listing/template.h"

#include <kainjow/mustache.hpp>

#include <array>

#include "listing/escape.h"

namespace quillon::listing {

namespace mustache = kainjow::mustache;

// The default page. A Header replaces everything from the doctype to the optional heading, and a
// Footer replaces the closing body and html tags. The row sits in the single Entries section that
// Compile requires.
const std::string_view kListingTemplate = R"html({{#HasHeader}}{{{Header}}}{{/HasHeader}}{{^HasHeader}}<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>Index of {{Path}}</title>
<style>
body { font-family: sans-serif; margin: 1rem; }
table { border-collapse: collapse; width: 100%; table-layout: fixed; }
th, td { padding: 0.2rem 0.6rem; text-align: left; white-space: nowrap; }
td.link { width: 100%; white-space: nowrap; text-overflow: ellipsis; overflow: hidden; }
</style>
</head>
<body>
{{#ShowPath}}<h1>Index of {{Path}}</h1>
{{/ShowPath}}{{/HasHeader}}<table id="list">
<thead><tr><th colspan="2"><a href="{{NameColumn.Href}}">{{NameColumn.Label}}</a></th><th class="size"><a href="{{SizeColumn.Href}}">{{SizeColumn.Label}}</a></th><th class="date"><a href="{{DateColumn.Href}}">{{DateColumn.Label}}</a></th></tr></thead>
<tbody>
{{#ShowParent}}<tr><td colspan="2" class="link"><a href="../" title="..">../</a></td><td class="size">-</td><td class="date">-</td></tr>
{{/ShowParent}}{{#Entries}}<tr><td colspan="2" class="link"><a href="{{Href}}" title="{{Name}}">{{Name}}{{#IsDir}}/{{/IsDir}}</a></td><td class="size">{{Size}}</td><td class="date">{{ModTime}}</td></tr>
{{/Entries}}</tbody>
</table>
{{#HasFooter}}{{{Footer}}}{{/HasFooter}}{{^HasFooter}}</body>
</html>
{{/HasFooter}})html";

namespace {

constexpr std::string_view kEntriesBegin = "{{#Entries}}";
constexpr std::string_view kEntriesEnd = "{{/Entries}}";

// The values of a row, in the order of their markers.
enum class rowField { kHref, kName, kSize, kModTime };
// A field's index is its marker digit, so it must match the order of rowField.
constexpr std::array<std::string_view, 4> kRowFields = {"Href", "Name", "Size", "ModTime"};

// A value's marker is kMarkerByte, its digit and "<": escaped by the engine
// it ends in "&lt;", inserted raw it keeps the "<", so the layout shows how
// the template used the value.
constexpr char kMarkerByte = '\x01';

// A stretch of the row's layout: fixed text, then the value of one field or
// none.
struct rowPiece {
  std::string text;
  // Index into kRowFields, or -1 for the last piece, which carries no value.
  int field = -1;
};

Error templateError(std::string_view what) { return Error("template: listing: " + std::string(what)); }

// htmlEscape turns the marker's "<" into "&lt;" and leaves the marker byte and digit alone; that
// difference is what rowLayout looks for.
std::string escapeForEngine(const std::string& s) { return htmlEscape(s); }

Result<mustache::mustache> compilePart(std::string_view source, std::string_view part) {
  mustache::mustache t{std::string(source)};
  if (!t.is_valid()) return Fail(templateError(std::string(part) + ": " + t.error_message()));
  t.set_custom_escape(escapeForEngine);
  return t;
}

// Has the engine lay out the row once with markers for the values, and cuts
// the result at the markers.
Result<std::vector<rowPiece>> rowLayout(mustache::mustache& row, bool is_dir) {
  mustache::data d;
  for (std::size_t i = 0; i < kRowFields.size(); ++i) {
    // Field 1 (Name) gets the value "\x01" "1" "<".
    d.set(std::string(kRowFields[i]), std::string{kMarkerByte, static_cast<char>('0' + i), '<'});
  }
  // The row may branch on IsDir, which is why a file and a directory each get their own layout.
  d.set("IsDir", is_dir);
  std::string out;
  row.render(d, [&out](const std::string& s) { out += s; });
  if (!row.is_valid()) return Fail(templateError("entries: " + row.error_message()));

  // A template row such as <a href="{{Href}}">{{Name}}</a> gives the pieces (<a href=", Href),
  // (">, Name) and (</a>, none).
  std::vector<rowPiece> pieces(1);
  std::size_t i = 0;
  while (i < out.size()) {
    const std::size_t m = out.find(kMarkerByte, i);
    if (m == std::string::npos) {
      pieces.back().text.append(out, i);
      break;
    }
    pieces.back().text.append(out, i, m - i);
    // A marker byte at the very end of the output, or followed by anything other than a field
    // digit, counts as stray.
    const std::size_t field = m + 1 < out.size() ? static_cast<std::size_t>(out[m + 1] - '0') : kRowFields.size();
    if (field >= kRowFields.size()) return Fail(templateError("entries: stray marker byte"));
    const std::string_view rest = std::string_view(out).substr(m + 2);
    // Only the escaped form "&lt;" is accepted; a raw {{{Name}}} or {{&Name}} would leave the "<"
    // and fails here.
    if (!rest.starts_with("&lt;")) {
      return Fail(templateError("entries: " + std::string(kRowFields[field]) + " must be escaped"));
    }
    pieces.back().field = static_cast<int>(field);
    pieces.emplace_back();
    // Skips the marker byte, its digit and the four bytes of "&lt;".
    i = m + 2 + 4;
  }
  return pieces;
}

mustache::data pageData(const listingPage& page) {
  const auto column = [](const listingColumn& c) {
    mustache::data d;
    std::string href;
    // The engine escapes the filtered URL again as it renders the attribute, so "?C=N&O=A" is
    // written as "?C=N&amp;O=A".
    appendURLFiltered(href, c.Href);
    d.set("Href", href);
    d.set("Label", c.Label);
    return d;
  };
  mustache::data d;
  d.set("Path", page.Path);
  d.set("ShowPath", page.ShowPath);
  d.set("ShowParent", page.ShowParent);
  // A non-empty Header or Footer sets its flag, and the default template then puts the text in
  // place of its own opening or closing markup.
  d.set("HasHeader", !page.Header.empty());
  d.set("Header", page.Header);
  d.set("HasFooter", !page.Footer.empty());
  d.set("Footer", page.Footer);
  d.set("NameColumn", column(page.NameColumn));
  d.set("SizeColumn", column(page.SizeColumn));
  d.set("DateColumn", column(page.DateColumn));
  return d;
}

// The engine's render is not const; each call works on its own copy of the
// compiled part, so the shared one is never touched.
Status renderPart(const mustache::mustache& part, const mustache::data& data, std::string& out) {
  // Copying per call lets many pages share one compiled template.
  mustache::mustache copy = part;
  copy.render(data, [&out](const std::string& s) { out += s; });
  if (!copy.is_valid()) return Fail(templateError(copy.error_message()));
  return {};
}

}  // namespace

struct listingTemplate::compiled {
  mustache::mustache head;
  mustache::mustache tail;
  std::array<std::vector<rowPiece>, 2> rows;  // [0] a file, [1] a directory
};

listingTemplate::listingTemplate(std::unique_ptr<compiled> c) : c_(std::move(c)) {}
listingTemplate::~listingTemplate() = default;

Result<std::shared_ptr<const listingTemplate>> listingTemplate::Compile(std::string_view source) {
  // Rejected so that the only 0x01 bytes rowLayout ever sees are its own markers.
  if (source.find(kMarkerByte) != std::string_view::npos) return Fail(templateError("control byte 0x01 in the text"));
  // The whole source is compiled first so that a syntax error is reported against the page before
  // any split.
  if (auto whole = compilePart(source, "page"); !whole) return Fail(std::move(whole.error()));

  const std::size_t begin = source.find(kEntriesBegin);
  const std::size_t end = source.find(kEntriesEnd);
  // Exactly one opening and one closing tag, with the opening one first; a second tag of either
  // kind fails.
  if (begin == std::string_view::npos || end == std::string_view::npos || end < begin ||
      source.find(kEntriesBegin, begin + 1) != std::string_view::npos ||
      source.find(kEntriesEnd, end + 1) != std::string_view::npos) {
    return Fail(templateError("needs exactly one {{#Entries}} ... {{/Entries}} section"));
  }
  const std::size_t row_begin = begin + kEntriesBegin.size();
  auto head = compilePart(source.substr(0, begin), "before the entries");
  if (!head) return Fail(std::move(head.error()));
  auto row = compilePart(source.substr(row_begin, end - row_begin), "entries");
  if (!row) return Fail(std::move(row.error()));
  auto tail = compilePart(source.substr(end + kEntriesEnd.size()), "after the entries");
  if (!tail) return Fail(std::move(tail.error()));

  auto c = std::make_unique<compiled>(compiled{std::move(*head), std::move(*tail), {}});
  // Both layouts are made now, so any escaping error in the row is reported here and not while a
  // page is being written.
  for (bool is_dir : {false, true}) {
    auto layout = rowLayout(*row, is_dir);
    if (!layout) return Fail(std::move(layout.error()));
    c->rows[is_dir ? 1 : 0] = std::move(*layout);
  }
  return std::shared_ptr<const listingTemplate>(new listingTemplate(std::move(c)));
}

Status listingTemplate::AppendHead(std::string& out, const listingPage& page) const {
  return renderPart(c_->head, pageData(page), out);
}

Status listingTemplate::AppendTail(std::string& out, const listingPage& page) const {
  return renderPart(c_->tail, pageData(page), out);
}

void listingTemplate::AppendRow(std::string& out, const listingEntry& entry) const {
  // A directory uses layout 1 and a file layout 0. The final piece has field -1, which no case
  // matches, so only its text is written.
  for (const rowPiece& piece : c_->rows[entry.IsDir ? 1 : 0]) {
    out += piece.text;
    switch (static_cast<rowField>(piece.field)) {
      // The Href already holds percent-encoding from appendListingHref; the filter keeps "%20" as
      // it is and escapes "&".
      case rowField::kHref: appendURLAttribute(out, entry.Href); break;
      case rowField::kName: appendHTMLEscaped(out, entry.Name); break;
      case rowField::kSize: appendHTMLEscaped(out, entry.Size); break;
      case rowField::kModTime: appendHTMLEscaped(out, entry.ModTime); break;
    }
  }
}

}  // namespace quillon::listing
