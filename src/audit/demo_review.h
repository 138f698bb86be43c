#pragma once
// The canned review of the built-in demo paper: recognised by its citation keys or title, it
// gets a fixed, hand-written review instead of any AI call.
#include <array>
#include <string>
#include <string_view>

#include "core/json_style.h"

namespace ck::audit {

using core::Json;

// The seven citation keys of the demo paper.
inline constexpr std::array<std::string_view, 7> DEMO_EXPECTED_KEYS = {
    "sato2021", "vale2026", "keene2024", "quill2022", "calder2023", "linden2025", "paxley2020"};

// True for exactly eight points that carry every demo key (any letter case), or whose
// title names both "synthetic demo" and "citation evidence".
bool is_synthetic_demo(const Json& points, const Json& document_title = "");

// {status, detail}
Json demo_dim(const std::string& status, const std::string& detail);

// Writes the sample review into the audited points and returns its review state. Throws
// std::runtime_error for a point id that is not absent, a number or a text holding an integer.
Json apply_synthetic_demo_ai_fixture(Json& points);

}  // namespace ck::audit
