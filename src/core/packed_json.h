#pragma once
// A JSON document held small while it waits to be read again: MessagePack, deflated.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "core/json_style.h"
#include "core/spill_file.h"

namespace ck::core {

// Unpacks to a document equal to the packed one: keys in their order, every string's bytes (valid
// UTF-8 or not), every number's value. A non-negative integer comes back unsigned, as it does from
// parsing JSON text; the two compare equal and print alike.
// With a spill file the packed bytes are kept there instead of in memory (in memory when the
// file refuses them), and given back when the PackedJson goes.
class PackedJson {
 public:
  explicit PackedJson(const Json& document, std::shared_ptr<SpillFile> spill = nullptr);
  ~PackedJson();
  PackedJson(const PackedJson&) = delete;
  PackedJson& operator=(const PackedJson&) = delete;

  // Throws std::runtime_error when the packed bytes cannot be read back.
  Json unpack() const;
  std::size_t packed_size() const { return spilled_ ? spilled_->size : bytes_.size(); }
  bool spilled() const { return spilled_.has_value(); }

 private:
  std::string bytes_;
  std::size_t plain_size_ = 0;
  std::shared_ptr<SpillFile> spill_;
  std::optional<SpillFile::Place> spilled_;
};

}  // namespace ck::core
