#pragma once
// Search terms of a text: ICU words, case-folded, English words stemmed, stop words dropped.
// The same folding serves the passage index and claim matching, so both sides agree on keys.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace ck::evidence {

struct Term {
  std::string key;    // folded (and stemmed) UTF-8 form; numbers as ASCII digits ("3.5", "45")
  std::size_t begin;  // [begin, end) in code points of the input
  std::size_t end;
};

// Deterministic and thread-safe.
std::vector<Term> fold_terms(std::u32string_view text);
// Offsets still count code points, not bytes.
std::vector<Term> fold_terms(std::string_view utf8);

// The keys of fold_terms(text) in order, duplicates kept.
std::vector<std::string> term_keys(std::u32string_view text);

bool is_stop_word(std::string_view folded_word);

}  // namespace ck::evidence
