// RenderListing of one local folder, phase by phase: the read (one directory
// read, with the stat each entry needs), the sort, and the page written in
// pieces. Prints milliseconds per phase and the page size.
//
// usage: bench_listing FOLDER [REPEATS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "listing/listing.h"
#include "storage/dir.h"

using namespace quillon;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s FOLDER [REPEATS]\n", argv[0]);
    return 2;
  }
  const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
  auto tmpl = listing::listingTemplate::Compile();
  if (!tmpl) {
    std::fprintf(stderr, "%s\n", tmpl.error().message().c_str());
    return 1;
  }
  storage::Dir dir(argv[1]);
  http::RequestContext ctx;
  config::Listing settings;
  using clock = std::chrono::steady_clock;
  const auto ms = [](clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  for (int i = 0; i < repeats; ++i) {
    for (auto sort : {listing::SortChoice{}, listing::SortChoice{listing::SortKey::kName, listing::SortOrder::kAsc}}) {
      const auto t0 = clock::now();
      auto page = listing::RenderListing(ctx, dir, "/", sort, settings, *tmpl);
      if (!page) {
        std::fprintf(stderr, "%s\n", page.error().message().c_str());
        return 1;
      }
      const auto t1 = clock::now();
      std::size_t bytes = 0;
      (void)page->WriteTo([&](std::string_view piece) -> Status {
        bytes += piece.size();
        return {};
      });
      const auto t2 = clock::now();
      std::printf("%-10s entries %zu  read+sort %.1f ms  write %.1f ms  total %.1f ms  bytes %zu\n",
                  sort.key == listing::SortKey::kName ? "name asc" : "date desc", page->entries().size(), ms(t1 - t0),
                  ms(t2 - t1), ms(t2 - t0), bytes);
    }
  }
  return 0;
}
