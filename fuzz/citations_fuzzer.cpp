// In-text citation detection over any document text. Beyond crashes and hangs it checks what
// the routes rely on: a list of points numbered 1, 2, 3, ... that serialises as UTF-8 JSON.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "extraction/citations.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const ck::core::Json points = ck::extraction::extract_citations_from_text(text);
  if (!points.is_array()) std::abort();
  std::int64_t expected_id = 1;
  for (const auto& point : points) {
    if (!point.is_object() || point.value("id", std::int64_t{0}) != expected_id++) {
      std::fprintf(stderr, "points are not numbered 1, 2, 3, ...: %s\n", points.dump().c_str());
      std::abort();
    }
  }
  (void)points.dump();  // throws on text that is not UTF-8
  return 0;
}
