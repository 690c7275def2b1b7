#pragma once

// The listing page's template, compiled once when the program starts (a
// template that does not compile is a start-up failure) and then shared
// read-only by every request.
//
// The page is a Mustache template: every {{value}} is HTML-escaped by the
// engine, which is right for element text and quoted attribute values; values
// named Href are URL attribute values and are filtered as URLs first (see
// escape.h); {{{Header}}} and {{{Footer}}} are trusted HTML inserted as they are.
//
// The rows, the one {{#Entries}} section, are all that grows with the folder.
// Rendering them through the engine costs several microseconds a row, too much
// for a folder of a hundred thousand members, so compiling also has the engine
// render that section once for a directory and once for a file, with a marker
// standing for each value; a request replays those two layouts and puts each
// row's values in, escaped as the engine would. The row section may therefore
// use only the entry's own values (Name, Href, Size, ModTime, IsDir), each
// escaped ({{Name}}, never {{{Name}}}); compiling refuses anything else.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace quillon::listing {

// One sortable column head.
struct listingColumn {
  std::string Href;   // the relative link that sorts by this column
  std::string Label;  // the visible head text
};

// One row of the page, texts ready for display (not yet escaped).
struct listingEntry {
  std::string Name;
  std::string Href;  // relative link to the entry
  bool IsDir = false;
  std::string Size;
  std::string ModTime;
};

// Everything the page shows around its rows. The rows themselves are passed
// one at a time, so that a page never holds the text of all its rows.
struct listingPage {
  std::string Path;  // the collection's path for display
  bool ShowPath = true;
  bool ShowParent = false;
  std::string Header;  // HTML, inserted without escaping
  std::string Footer;  // HTML, inserted without escaping
  listingColumn NameColumn;
  listingColumn SizeColumn;
  listingColumn DateColumn;
};

// The page the program serves.
extern const std::string_view kListingTemplate;

class listingTemplate {
 public:
  // Compiles `source` under the name "listing". Fails with "template: listing: ..."
  // when the engine rejects it, when it lacks exactly one {{#Entries}} ...
  // {{/Entries}} section, or when that section breaks the rules above.
  static Result<std::shared_ptr<const listingTemplate>> Compile(std::string_view source = kListingTemplate);

  ~listingTemplate();

  // Append the parts of the page to `out`: what stands before the rows, one
  // row, and what stands after the rows. Safe to call from any number of
  // threads at once. The engine's failures come back as errors.
  Status AppendHead(std::string& out, const listingPage& page) const;
  void AppendRow(std::string& out, const listingEntry& entry) const;
  Status AppendTail(std::string& out, const listingPage& page) const;

 private:
  struct compiled;
  explicit listingTemplate(std::unique_ptr<compiled> c);
  std::unique_ptr<compiled> c_;
};

}  // namespace quillon::listing
