// The strict base64 decoder on any text: whatever it accepts is canonical (encoding the bytes
// gives the text back), and whatever the encoder writes it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/base64.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string_view text = ck::core::strip_data_url_header(input);
  if (auto bytes = ck::core::base64_decode_strict(text)) {
    if (ck::core::base64_encode(*bytes) != text) {
      std::fprintf(stderr, "accepted a text that is not the canonical encoding of its bytes\n");
      std::abort();
    }
  }
  if (ck::core::base64_decode_strict(ck::core::base64_encode(input)) != input) {
    std::fprintf(stderr, "the encoder's text does not decode to the same bytes\n");
    std::abort();
  }
  return 0;
}
