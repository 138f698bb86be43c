#pragma once
// The records of an audit: readers of an incoming ReferencePoint and builders of the
// AuditedPoint, its SourceRecord and DimensionResults, and the AuditReport.
// Records are core::Json objects (ordered) whose keys are inserted in their documented order;
// all texts are UTF-8.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/json_style.h"

namespace ck::extraction {

using core::Json;

// Grades, and the status of a dimension not yet judged.
inline constexpr std::string_view kGreen = "green";
inline constexpr std::string_view kYellow = "yellow";
inline constexpr std::string_view kRed = "red";
inline constexpr std::string_view kUnverified = "unverified";

// The five verification dimensions, in their key order.
inline constexpr std::string_view kDimensionNames[5] = {"source_existence", "page_accuracy",
                                                        "semantic_support", "inference_strength",
                                                        "citation_completeness"};

// Kinds of evidence, each a fixed (`source_type`, `library`) pair.
enum class EvidenceKind {
  kLocalPdf,
  kZoteroIndexedPdf,
  kCustomLibraryPdf,
  kZoteroPdf,
  kPngEvidence,
  kNoLocalMatch,
};
std::string_view source_type_of(EvidenceKind kind);
// The `library` value: a text, or null for kNoLocalMatch.
Json library_of(EvidenceKind kind);

// Raised by the readers for a point that breaks the record's types (no `id`, not an object,
// a first citation key or a `zotero_key` that is not text). The message is meant for the
// job's error text.
class PointTypeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// ---- Reading values as text ----

// A record value as text (core::TextStyle::kRecord): absent values (null, false, 0, "", [],
// {}) give ""; text is itself; integers in decimal, other numbers in their shortest form
// ("2019.0"), true as "True", lists and objects as one-line JSON.
inline std::string value_text(const Json& value) {
  return core::value_text(value, core::TextStyle::kRecord);
}

// ---- ReferencePoint readers ----

// `id`, unchanged. Throws PointTypeError when the point is not an object or has no `id`.
const Json& point_id(const Json& point);

// The value of `key` when present (null included, unchanged), else `fallback`.
// Throws PointTypeError when the point is not an object.
Json point_value(const Json& point, std::string_view key, const Json& fallback);

// `key` read as text with value_text (missing and absent values give "").
std::string point_text(const Json& point, std::string_view key);

// The primary citation key: the first element of `citation_keys`, or "" when the key is
// missing, absent or an empty list. A single text counts as a one-element list.
// Throws PointTypeError when the first element is not text or the value is neither a list
// nor a text.
std::string primary_citation_key(const Json& point);

// `zotero_key` as text; "" when missing or absent. Throws PointTypeError for a present,
// non-absent value that is not text.
std::string point_zotero_key(const Json& point);

// The integer value of a year text consisting of decimal digits only (any script, each by
// its decimal value); nullopt for an empty text, any other character, or a value beyond
// the 64-bit range.
std::optional<std::int64_t> year_number(std::string_view year_text);
// The SourceRecord's `year`: year_number as a JSON integer, else null.
Json year_value(std::string_view year_text);

// ---- Builders ----

// {status, detail}.
Json dimension_result(std::string_view status, std::string_view detail);

// The `verification` object: `source_existence` as given, the four others unverified with
// messages::kUnverifiedDetail.
Json verification_record(Json source_existence);

// The eleven keys of a SourceRecord. `reference_*` are copied from the point with their
// defaults (null, "", "", ""); `year` is year_value(year_text). Further keys (Zotero or
// custom-library details, `ai_reviewed`) are appended by the caller after these.
Json source_record(const Json& point, std::string_view authors, std::string_view year_text,
                   Json matched_pdf, Json extracted_text, Json page_in_pdf, EvidenceKind kind);

// An AuditedPoint with the copied point keys and their defaults, then `source`,
// `verification`, `overall`, `risk_tags` and `fix_suggestion`. Throws PointTypeError when
// the point has no `id`.
Json audited_point(const Json& point, Json source, Json verification, std::string_view overall,
                   Json risk_tags, Json fix_suggestion);

// `top_risks` over AuditedPoints: one {tag, count} per distinct `overall` value (a point
// without one counts as "red"), most frequent first, ties in order of first occurrence.
Json top_risks(const Json& audited_points);

// The report `summary`: total, green, yellow, red, verdict, top_risks.
Json report_summary(const Json& audited_points);

// The AuditReport with `verifiers` [messages::kSystemVerifier] and `summary` from report_summary.
// `audit_id` is "CR-" + the compact local time, `audited_at` the ISO local time, both of
// the given Unix time.
Json audit_report(double completed_at_unix, std::string_view document_title, Json library_stats,
                  Json ai_review, Json audited_points);

}  // namespace ck::extraction
