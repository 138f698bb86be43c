#pragma once
// Where a citing sentence says the opposite of a passage it shares content with: one side
// negates a shared term and the other does not ("negation"), or the claim gives a number about
// a shared context that the passage gives differently ("number").
#include <string>
#include <string_view>
#include <vector>

namespace ck::evidence {

struct Conflict {
  std::string kind;     // negation | number
  std::string claim;    // the claim's wording: "允许", "not permitted", "45%"
  std::string passage;  // the passage's wording
};

// At most one conflict of each kind, the first found in the claim's order.
std::vector<Conflict> find_conflicts(std::u32string_view claim, std::u32string_view passage);

}  // namespace ck::evidence
