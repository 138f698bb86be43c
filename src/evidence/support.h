#pragma once
// How well the passages found for a citing sentence back it: a score per passage from the
// claim's terms it contains, a level for the best one, and the conflicts (a negation or a number
// stated the other way) between the claim and that passage.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json_style.h"
#include "evidence/conflicts.h"
#include "evidence/passage_index.h"

namespace ck::evidence {

enum class SourceState { kHasText, kNoText, kNoSource };

struct ScoredPassage {
  std::string pool, file;
  int page = 0;
  std::string text;
  double score = 0.0;
  std::vector<std::pair<std::size_t, std::size_t>> marks;  // code points into text, [begin, end)
};

struct Support {
  std::string level;  // supported | partial | unsupported | no_text | no_source
  double score = 0.0;
  std::vector<ScoredPassage> passages;  // best first, at most three
  std::vector<Conflict> conflicts;
};

// Chosen on the labelled set of docs/evidence.md ("Claim support calibration").
inline constexpr double kSupportedScore = 0.60;
inline constexpr double kPartialScore = 0.40;

Support grade_support(std::u32string_view claim, const std::vector<Hit>& hits, SourceState state);

core::Json support_json(const Support& support);

// Code-point spans of the passage's terms that are also terms of the claim, overlaps merged.
std::vector<std::pair<std::size_t, std::size_t>> claim_term_marks(std::u32string_view claim,
                                                                  std::u32string_view passage);

// The level of a best score; a conflict caps it at "partial".
std::string support_level(double best_score, bool has_conflict);

}  // namespace ck::evidence
