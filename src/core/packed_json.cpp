/*
 * Encodes a JSON document as MessagePack and deflates it once, on construction; each unpack
 * inflates and decodes it afresh. The deflated bytes stay in bytes_ or go to the spill file, and
 * spilled_ tells the other methods which.
 */
#include "core/packed_json.h"

#include <zlib.h>

#include <cstdint>
#include <stdexcept>
#include <utility>
#include <vector>

namespace ck::core {

PackedJson::PackedJson(const Json& document, std::shared_ptr<SpillFile> spill)
    : spill_(std::move(spill)) {
  const std::vector<std::uint8_t> plain = Json::to_msgpack(document);
  plain_size_ = plain.size();
  // Worst-case size, so the output fits; compress2 then lowers size to the real length.
  uLongf size = compressBound(static_cast<uLong>(plain.size()));
  bytes_.resize(size);
  const int rc = compress2(reinterpret_cast<Bytef*>(bytes_.data()), &size, plain.data(),
                           static_cast<uLong>(plain.size()), Z_DEFAULT_COMPRESSION);
  if (rc != Z_OK) throw std::runtime_error("packed JSON: deflate failed");
  bytes_.resize(size);
  if (spill_) spilled_ = spill_->store(bytes_);
  if (spilled_) {
    // The swap frees the buffer, where clear() could keep its capacity.
    std::string().swap(bytes_);
  } else {
    bytes_.shrink_to_fit();
  }
}

PackedJson::~PackedJson() {
  if (spilled_) spill_->release(*spilled_);
}

Json PackedJson::unpack() const {
  const std::string loaded = spilled_ ? spill_->load(*spilled_) : std::string();
  const std::string& bytes = spilled_ ? loaded : bytes_;
  // The zlib stream does not record its inflated length, hence plain_size_.
  std::vector<std::uint8_t> plain(plain_size_);
  uLongf size = static_cast<uLongf>(plain.size());
  const int rc = uncompress(plain.data(), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                            static_cast<uLong>(bytes.size()));
  if (rc != Z_OK || size != plain.size()) throw std::runtime_error("packed JSON: inflate failed");
  return Json::from_msgpack(plain);
}

}  // namespace ck::core
