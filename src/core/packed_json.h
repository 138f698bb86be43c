#pragma once
// A JSON document held small while it waits to be read again: MessagePack, deflated.
#include <cstddef>
#include <string>

#include "core/json_style.h"

namespace ck::core {

// Unpacks to a document equal to the packed one: keys in their order, every string's bytes (valid
// UTF-8 or not), every number's value. A non-negative integer comes back unsigned, as it does from
// parsing JSON text; the two compare equal and print alike.
class PackedJson {
 public:
  explicit PackedJson(const Json& document);
  Json unpack() const;
  std::size_t packed_size() const { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t plain_size_ = 0;
};

}  // namespace ck::core
