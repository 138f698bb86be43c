/*
 * Reads incoming reference points and builds the JSON records of an audit from them. The readers
 * reject a point of the wrong shape with PointTypeError, while optional fields fall back to
 * defaults. The builders nest: source_record and verification_record supply parts that a caller
 * hands to audited_point, and audit_report wraps the array of such points with a summary counted
 * from it. Keys are inserted in output order, so moving an assignment changes the record's layout.
 * No state is shared between calls.
 */
#include "extraction/records.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "core/time_format.h"
#include "core/unicode.h"
#include "core/utf.h"
#include "extraction/messages.h"

namespace ck::extraction {

namespace {

// Returns the same object it was given, so iterators obtained through it can be compared with
// point.end().
const Json& require_object(const Json& point) {
  if (!point.is_object()) throw PointTypeError(messages::kPointNotObject);
  return point;
}

// Only a missing key yields the fallback; a key present with null is copied as null. It does not
// check the point's type, so source_record and audited_point do that before calling it.
Json copied(const Json& point, const char* key, const Json& fallback) {
  auto it = point.find(key);
  return it == point.end() ? fallback : *it;
}

}  // namespace

namespace {

struct EvidencePair {
  std::string_view source_type;
  const char* library;  // nullptr: no library
};

// The switch has no default label, which lets a compiler warn about a new kind left out. The
// no-match pair after it also covers a value outside the enumerators.
EvidencePair evidence_pair(EvidenceKind kind) {
  switch (kind) {
    case EvidenceKind::kLocalPdf:
      return {"local_pdf", "demo"};
    case EvidenceKind::kZoteroIndexedPdf:
      return {"zotero_indexed_pdf", "zotero_index"};
    case EvidenceKind::kCustomLibraryPdf:
      return {"custom_library_pdf", "custom"};
    case EvidenceKind::kZoteroPdf:
      return {"zotero_pdf", "zotero"};
    case EvidenceKind::kPngEvidence:
      return {"png_evidence", "demo_png"};
    case EvidenceKind::kNoLocalMatch:
      break;
  }
  return {"no_local_match", nullptr};
}

}  // namespace

std::string_view source_type_of(EvidenceKind kind) { return evidence_pair(kind).source_type; }

Json library_of(EvidenceKind kind) {
  const char* library = evidence_pair(kind).library;
  // A text cannot be built from a null pointer, so that case is turned into JSON null explicitly.
  return library ? Json(library) : Json(nullptr);
}

// The result refers into the point and is valid only while the point lives and is not modified. An
// id that is present but null is accepted.
const Json& point_id(const Json& point) {
  auto it = require_object(point).find("id");
  if (it == point.end()) throw PointTypeError(messages::kPointMissingId);
  return *it;
}

Json point_value(const Json& point, std::string_view key, const Json& fallback) {
  auto it = require_object(point).find(std::string(key));
  return it == point.end() ? fallback : *it;
}

std::string point_text(const Json& point, std::string_view key) {
  auto it = require_object(point).find(std::string(key));
  return it == point.end() ? std::string() : value_text(*it);
}

std::string primary_citation_key(const Json& point) {
  auto it = require_object(point).find("citation_keys");
  // The absent values include the empty list, so front() below has an element to return. They also
  // include 0 and false, which give "" here, whereas a number such as 5 goes on to throw.
  if (it == point.end() || core::is_absent(*it)) return "";
  if (it->is_string()) return it->get<std::string>();
  if (!it->is_array()) throw PointTypeError(messages::kCitationKeysNotList);
  const Json& first = it->front();
  if (!first.is_string()) throw PointTypeError(messages::kCitationKeysFirstNotText);
  return first.get<std::string>();
}

std::string point_zotero_key(const Json& point) {
  auto it = require_object(point).find("zotero_key");
  if (it == point.end() || core::is_absent(*it)) return "";
  if (!it->is_string()) throw PointTypeError(messages::kZoteroKeyNotText);
  return it->get<std::string>();
}

std::optional<std::int64_t> year_number(std::string_view year_text) {
  const std::u32string text = core::to_u32(year_text);
  if (text.empty()) return std::nullopt;
  std::int64_t value = 0;
  for (char32_t c : text) {
    const int d = core::digit_value(c);
    if (d < 0) return std::nullopt;
    // Tests before multiplying, since signed overflow is undefined. With value 922337203685477580,
    // a digit 7 passes and reaches the 64-bit maximum exactly, while a digit 8 lowers the limit to
    // 922337203685477579 and is refused.
    if (value > (std::numeric_limits<std::int64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

Json year_value(std::string_view year_text) {
  auto n = year_number(year_text);
  // Tests whether a number exists, not whether it is nonzero, so "0" gives 0 and "2019a" gives
  // null.
  return n ? Json(*n) : Json(nullptr);
}

Json dimension_result(std::string_view status, std::string_view detail) {
  Json d = Json::object();
  d["status"] = status;
  d["detail"] = detail;
  return d;
}

Json verification_record(Json source_existence) {
  Json v = Json::object();
  v[std::string(kDimensionNames[0])] = std::move(source_existence);
  // Starts at 1 because index 0 was filled from the argument; the bound has to stay equal to the
  // length of kDimensionNames.
  for (int i = 1; i < 5; ++i) {
    v[std::string(kDimensionNames[i])] = dimension_result(kUnverified, messages::kUnverifiedDetail);
  }
  return v;
}

Json source_record(const Json& point, std::string_view authors, std::string_view year_text,
                   Json matched_pdf, Json extracted_text, Json page_in_pdf, EvidenceKind kind) {
  require_object(point);
  Json s = Json::object();
  s["authors"] = authors;
  s["year"] = year_value(year_text);
  s["matched_pdf"] = std::move(matched_pdf);
  s["extracted_text"] = std::move(extracted_text);
  s["page_in_pdf"] = std::move(page_in_pdf);
  s["source_type"] = source_type_of(kind);
  s["library"] = library_of(kind);
  s["reference_number"] = copied(point, "reference_number", nullptr);
  s["reference_title"] = copied(point, "reference_title", "");
  s["reference_doi"] = copied(point, "reference_doi", "");
  s["reference_entry"] = copied(point, "reference_entry", "");
  return s;
}

Json audited_point(const Json& point, Json source, Json verification, std::string_view overall,
                   Json risk_tags, Json fix_suggestion) {
  Json a = Json::object();
  // point_id comes first and throws for a non-object or a missing id, so the copies below work on
  // a valid object.
  a["id"] = point_id(point);
  a["ai_output_text"] = copied(point, "ai_output_text", "");
  a["citation_keys"] = copied(point, "citation_keys", Json::array());
  a["citation_format"] = copied(point, "citation_format", "");
  a["reference_number"] = copied(point, "reference_number", nullptr);
  a["reference_title"] = copied(point, "reference_title", "");
  a["reference_doi"] = copied(point, "reference_doi", "");
  a["reference_entry"] = copied(point, "reference_entry", "");
  a["context_before"] = copied(point, "context_before", "");
  a["context_after"] = copied(point, "context_after", "");
  a["source"] = std::move(source);
  a["verification"] = std::move(verification);
  a["overall"] = overall;
  a["risk_tags"] = std::move(risk_tags);
  a["fix_suggestion"] = std::move(fix_suggestion);
  return a;
}

// Counts by linear search in a vector, which keeps the order of first occurrence that the sort
// relies on. The grades red, green, yellow, green give green 2, red 1, yellow 1.
Json top_risks(const Json& audited_points) {
  // Values in order of first occurrence, with their counts.
  std::vector<std::pair<Json, std::int64_t>> counts;
  for (const Json& p : audited_points) {
    // Stands for points without the key and for elements that are not objects; a present value of
    // another type is counted as it is.
    Json overall = "red";
    if (p.is_object()) {
      auto it = p.find("overall");
      if (it != p.end()) overall = *it;
    }
    bool found = false;
    for (auto& [value, count] : counts) {
      if (value == overall) {
        ++count;
        found = true;
        break;
      }
    }
    if (!found) counts.emplace_back(std::move(overall), 1);
  }
  // The sort must be stable, or grades with equal counts could lose their order of first
  // occurrence.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  Json list = Json::array();
  for (auto& [value, count] : counts) {
    Json item = Json::object();
    item["tag"] = value;
    item["count"] = count;
    list.push_back(std::move(item));
  }
  return list;
}

// A point whose overall is missing, not text or not one of the three grades adds to total only, so
// the three counts can sum to less than total. top_risks follows its own rule and counts a missing
// grade as red.
Json report_summary(const Json& audited_points) {
  std::int64_t green = 0, yellow = 0, red = 0;
  for (const Json& p : audited_points) {
    if (!p.is_object()) continue;
    auto it = p.find("overall");
    if (it == p.end() || !it->is_string()) continue;
    const std::string& g = it->get_ref<const std::string&>();
    if (g == kGreen) ++green;
    if (g == kYellow) ++yellow;
    if (g == kRed) ++red;
  }
  const auto total = static_cast<std::int64_t>(audited_points.size());
  Json s = Json::object();
  s["total"] = total;
  s["green"] = green;
  s["yellow"] = yellow;
  s["red"] = red;
  s["verdict"] = messages::kVerdictHead + std::to_string(green) + messages::kVerdictGreen +
                 std::to_string(yellow) + messages::kVerdictYellow + std::to_string(red) +
                 messages::kVerdictRed + std::to_string(total) + messages::kVerdictTotal;
  s["top_risks"] = top_risks(audited_points);
  return s;
}

Json audit_report(double completed_at_unix, std::string_view document_title, Json library_stats,
                  Json ai_review, Json audited_points) {
  Json r = Json::object();
  r["audit_id"] = "CR-" + core::local_compact_timestamp(completed_at_unix);
  r["document_title"] = document_title;
  r["audited_at"] = core::local_iso_timestamp(completed_at_unix);
  r["verifiers"] = Json::array({messages::kSystemVerifier});
  // The summary has to be computed before audited_points is moved into the report below;
  // afterwards the array could no longer be relied on for counting.
  r["summary"] = report_summary(audited_points);
  r["library_stats"] = std::move(library_stats);
  r["ai_review"] = std::move(ai_review);
  r["reference_points"] = std::move(audited_points);
  return r;
}

}  // namespace ck::extraction
