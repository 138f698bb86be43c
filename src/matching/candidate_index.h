#pragma once
// Indexes over a fixed list of candidates (custom library rows, Zotero items), built once per
// version of the list, that name the candidates a lookup line can possibly award points to.
// They only ever over-approximate: every candidate they name is scored exactly, and a
// candidate they leave out is one that no line could award a point.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ck::matching {

// A set of candidate positions 0..size-1, visited in ascending order.
class RowSet {
 public:
  explicit RowSet(std::size_t size, bool full = false);

  std::size_t size() const { return size_; }
  void insert(std::uint32_t row) { words_[row >> 6] |= std::uint64_t{1} << (row & 63); }
  bool contains(std::uint32_t row) const { return words_[row >> 6] >> (row & 63) & 1; }
  void unite(const RowSet& other);
  // Keeps the rows whose bits are set in the given words (one bit per row).
  void intersect(const std::uint64_t* words);

  template <class Visit>
  void for_each(Visit&& visit) const {
    for (std::size_t w = 0; w < words_.size(); ++w) {
      for (std::uint64_t bits = words_[w]; bits != 0; bits &= bits - 1)
        visit(static_cast<std::uint32_t>(w * 64 + static_cast<std::size_t>(__builtin_ctzll(bits))));
    }
  }

 private:
  std::size_t size_;
  std::vector<std::uint64_t> words_;
};

// For each hash bucket of three-character pieces, the set of rows whose text holds a piece
// of that bucket. A row that contains a needle holds every piece of it, so the rows in all
// of the needle's buckets include every row that contains it.
class SignatureIndex {
 public:
  // bucket_bits: log2 of the number of buckets; more buckets, fewer false candidates.
  SignatureIndex(std::size_t rows, unsigned bucket_bits);

  void add(std::uint32_t row, std::string_view text);
  // Narrows rows to those that may contain needle. A needle shorter than three characters
  // cannot narrow anything: rows are left as they are and false is returned.
  bool narrow(std::string_view needle, RowSet& rows) const;

 private:
  std::size_t bucket(const char* piece) const;

  std::size_t words_per_bucket_;
  unsigned bucket_bits_;
  std::vector<std::uint64_t> bits_;  // bucket-major: bucket b's rows at b * words_per_bucket_
};

// Exact texts to the rows that hold them (a row listed once per text).
class PostingMap {
 public:
  void add(std::uint32_t row, const std::string& text);
  // The rows holding text, ascending; empty when none.
  const std::vector<std::uint32_t>& rows(const std::string& text) const;

 private:
  std::unordered_map<std::string, std::vector<std::uint32_t>> rows_;
};

// Adds to rows every row that holds text in the map.
void insert_rows(const PostingMap& map, const std::string& text, RowSet& rows);

}  // namespace ck::matching
