/*
 * Keeps sets of row numbers as bits, 64 to a word, and two indexes that fill or shrink them.
 * SignatureIndex hashes each three-byte piece of a text to a bucket of rows; shared buckets may
 * leave extra rows, but no added row containing the needle is removed. PostingMap finds rows by
 * exact text.
 */
#include "matching/candidate_index.h"

#include <algorithm>

namespace ck::matching {

RowSet::RowSet(std::size_t size, bool full)
    : size_(size), words_((size + 63) / 64, full ? ~std::uint64_t{0} : 0) {
  // Clears the bits past the end: size 70 needs two words, and the last becomes 63, its low six
  // bits.
  if (full && size % 64 != 0) words_.back() = (std::uint64_t{1} << (size % 64)) - 1;
}

// The other set must have at least as many words.
void RowSet::unite(const RowSet& other) {
  for (std::size_t w = 0; w < words_.size(); ++w) words_[w] |= other.words_[w];
}

void RowSet::intersect(const std::uint64_t* words) {
  for (std::size_t w = 0; w < words_.size(); ++w) words_[w] &= words[w];
}

SignatureIndex::SignatureIndex(std::size_t rows, unsigned bucket_bits)
    : words_per_bucket_((rows + 63) / 64),
      bucket_bits_(bucket_bits),
      bits_(words_per_bucket_ << bucket_bits, 0) {}

std::size_t SignatureIndex::bucket(const char* p) const {
  const std::uint32_t code = static_cast<std::uint32_t>(static_cast<unsigned char>(p[0])) << 16 |
                             static_cast<std::uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                             static_cast<unsigned char>(p[2]);
  // The product wraps at 32 bits and its top bucket_bits_ bits pick the bucket, so bucket_bits_
  // must be 1 to 32.
  return (code * 2654435761u) >> (32 - bucket_bits_);
}

void SignatureIndex::add(std::uint32_t row, std::string_view text) {
  const std::uint64_t bit = std::uint64_t{1} << (row & 63);
  const std::size_t word = row >> 6;
  // "abcd" sets bits for "abc" and "bcd"; a text under three bytes sets none.
  for (std::size_t i = 0; i + 3 <= text.size(); ++i)
    bits_[bucket(text.data() + i) * words_per_bucket_ + word] |= bit;
}

bool SignatureIndex::narrow(std::string_view needle, RowSet& rows) const {
  // False means rows is unchanged, not that nothing matched.
  if (needle.size() < 3) return false;
  for (std::size_t i = 0; i + 3 <= needle.size(); ++i)
    rows.intersect(bits_.data() + bucket(needle.data() + i) * words_per_bucket_);
  return true;
}

void PostingMap::add(std::uint32_t row, const std::string& text) {
  std::vector<std::uint32_t>& list = rows_[text];
  // Comparing with the last entry suffices to avoid duplicates when rows are added in order.
  if (list.empty() || list.back() != row) list.push_back(row);
}

const std::vector<std::uint32_t>& PostingMap::rows(const std::string& text) const {
  static const std::vector<std::uint32_t> none;
  const auto it = rows_.find(text);
  return it == rows_.end() ? none : it->second;
}

void insert_rows(const PostingMap& map, const std::string& text, RowSet& rows) {
  for (const std::uint32_t row : map.rows(text)) rows.insert(row);
}

}  // namespace ck::matching
