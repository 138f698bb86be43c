// Reference entry parsing over any entry text, one entry on its own and a whole list. The
// first byte picks the entry number (its four highest values stand for the 64-bit edges).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string_view>

#include "extraction/reference_list.h"

namespace {

constexpr const char* kEntryKeys[] = {"number", "body",  "first_author", "authors_display", "year",
                                      "doi",    "title", "citation_key", "search_query"};

void check_entry(const ck::core::Json& entry) {
  bool ok = entry.is_object() && entry.size() == std::size(kEntryKeys);
  std::size_t i = 0;
  for (auto it = entry.begin(); ok && it != entry.end(); ++it) ok = it.key() == kEntryKeys[i++];
  if (!ok) {
    std::fprintf(stderr, "not a ReferenceEntry: %s\n", entry.dump().c_str());
    std::abort();
  }
  (void)entry.dump();  // throws on text that is not UTF-8
}

std::int64_t entry_number(std::uint8_t b) {
  constexpr std::int64_t kEdges[] = {std::numeric_limits<std::int64_t>::min(),
                                     std::numeric_limits<std::int64_t>::max(), -1, 1LL << 53};
  return b < 252 ? b : kEdges[b - 252];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  check_entry(ck::extraction::parse_reference_entry(entry_number(data[0]), body));
  for (const auto& entry : ck::extraction::parse_bibliography_reference_entries(body)) {
    check_entry(entry);
  }
  return 0;
}
