/*
 * Fixes the JSON shapes built from a citation point on its way into a report. Small readers take
 * values out of a point and reject wrong types; source_record and audited_point turn the point
 * into records with a set list of fields; report_summary counts the graded points, and
 * audit_report wraps them together with that summary. Field order is checked along with content.
 * When fields are copied, an absent one gets a default while a present null stays null.
 */
#include "extraction/records.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ck::extraction {
namespace {

// Keys come out in stored order, so comparing the result as a vector catches a moved field and not
// just a missing one.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : object.items()) keys.push_back(k);
  return keys;
}

Json points_with_grades(const std::vector<Json>& grades) {
  Json points = Json::array();
  for (const auto& g : grades) {
    Json p = {{"id", points.size() + 1}};
    // A null grade leaves the field out altogether, which is not the same as storing null in it.
    if (!g.is_null()) p["overall"] = g;
    points.push_back(p);
  }
  return points;
}

// Zero, false and empty containers count as absent, like null. A float keeps its fraction, so
// 2019.0 does not become "2019".
TEST(ValueText, AbsentValuesAreEmptyOthersWritten) {
  struct Case {
    Json value;
    std::string text;
  } cases[] = {
      {nullptr, ""},      {false, ""},         {0, ""},
      {"", ""},           {Json::array(), ""}, {Json::object(), ""},
      {"Smith", "Smith"}, {2019, "2019"},      {-3, "-3"},
      {2019.0, "2019.0"}, {true, "True"},      {Json::array({1}), "[1]"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_text(c.value), c.text) << c.value.dump();
}

// The id is the one field a point must have: the other readers answer a bare point with an empty
// text or the given fallback, while a missing id throws.
TEST(PointReaders, DefaultsAndTypeErrors) {
  const Json only_id = {{"id", "p1"}};
  EXPECT_EQ(point_id(only_id), "p1");
  EXPECT_EQ(primary_citation_key(only_id), "");
  EXPECT_EQ(point_zotero_key(only_id), "");
  EXPECT_EQ(point_text(only_id, "source_author"), "");
  EXPECT_EQ(point_value(only_id, "reference_number", nullptr), nullptr);
  // The fallback is for an absent field. Here the field is present, so its null comes back and the
  // "" is not used.
  EXPECT_EQ(point_value(Json{{"reference_title", nullptr}}, "reference_title", ""), nullptr);

  struct KeyCase {
    Json citation_keys;
    std::string primary;  // "!" marks a type error
  } key_cases[] = {
      {Json::array({"smith2019", "ref1"}), "smith2019"},
      {Json::array(), ""},
      {nullptr, ""},
      {"lee2020", "lee2020"},  // a single text counts as a one-element list
      {Json::array({1}), "!"},
      {Json::array({nullptr}), "!"},
      {42, "!"},
      {Json::object({{"a", 1}}), "!"},
  };
  for (const auto& c : key_cases) {
    const Json point = {{"id", 1}, {"citation_keys", c.citation_keys}};
    // "!" can serve as the marker because no row expects it as a real key.
    if (c.primary == "!") {
      EXPECT_THROW(primary_citation_key(point), PointTypeError) << c.citation_keys.dump();
    } else {
      EXPECT_EQ(primary_citation_key(point), c.primary) << c.citation_keys.dump();
    }
  }

  // Zero and false pass for "no key", as in value_text, but 12 is neither empty nor text and
  // throws.
  struct ZoteroCase {
    Json zotero_key;
    std::string key;
  } zotero_cases[] = {
      {"ABCD1234", "ABCD1234"},  {"", ""}, {nullptr, ""}, {0, ""}, {false, ""}, {12, "!"},
      {Json::array({"x"}), "!"},
  };
  for (const auto& c : zotero_cases) {
    const Json point = {{"id", 1}, {"zotero_key", c.zotero_key}};
    if (c.key == "!") {
      EXPECT_THROW(point_zotero_key(point), PointTypeError) << c.zotero_key.dump();
    } else {
      EXPECT_EQ(point_zotero_key(point), c.key) << c.zotero_key.dump();
    }
  }

  EXPECT_THROW(point_id(Json{{"ai_output_text", "x"}}), PointTypeError);
  EXPECT_THROW(point_id(Json("not an object")), PointTypeError);
  // An array is not a point, so even an empty one throws instead of passing for a point without
  // keys.
  EXPECT_THROW(primary_citation_key(Json::array()), PointTypeError);
}

// The whole text must be digits. Full-width ones count with their values and leading zeros fall
// away. Twenty nines do not fit a 64-bit integer and give null, not a clipped number.
TEST(YearValue, IntegerOnlyForDigitText) {
  struct Case {
    std::string text;
    Json value;
  } cases[] = {
      {"2021", 2021},
      {"n.d.", nullptr},
      {"", nullptr},
      {"２０２１", 2021},
      {"2021a", nullptr},
      {" 2021", nullptr},
      {"99999999999999999999", nullptr},
      {"0042", 42},
  };
  for (const auto& c : cases) EXPECT_EQ(year_value(c.text), c.value) << c.text;
}

TEST(Builders, PointWithOnlyAnId) {
  // The two additional fields are there to be dropped: the key lists below name neither of them.
  const Json point = {{"id", 3}, {"search_query", "dropped"}, {"extra", 1}};
  const Json source =
      source_record(point, "", "", nullptr, nullptr, nullptr, EvidenceKind::kNoLocalMatch);
  EXPECT_EQ(keys_of(source),
            (std::vector<std::string>{"authors", "year", "matched_pdf", "extracted_text",
                                      "page_in_pdf", "source_type", "library", "reference_number",
                                      "reference_title", "reference_doi", "reference_entry"}));
  EXPECT_EQ(source["authors"], "");
  // An empty year is no number and becomes null, while empty authors stay "". Defaults differ in
  // the same way below: a missing reference_number gives null, a missing reference_title "".
  EXPECT_EQ(source["year"], nullptr);
  EXPECT_EQ(source["source_type"], "no_local_match");
  EXPECT_EQ(source["library"], nullptr);
  EXPECT_EQ(source["reference_number"], nullptr);
  EXPECT_EQ(source["reference_title"], "");

  const Json audited =
      audited_point(point, source, verification_record(dimension_result("red", "none")), "red",
                    Json::array({"未匹配到 PDF"}), nullptr);
  EXPECT_EQ(keys_of(audited), (std::vector<std::string>{
                                  "id", "ai_output_text", "citation_keys", "citation_format",
                                  "reference_number", "reference_title", "reference_doi",
                                  "reference_entry", "context_before", "context_after", "source",
                                  "verification", "overall", "risk_tags", "fix_suggestion"}));
  EXPECT_EQ(audited["id"], 3);
  EXPECT_EQ(audited["ai_output_text"], "");
  EXPECT_EQ(audited["citation_keys"], Json::array());
  EXPECT_EQ(audited["reference_number"], nullptr);
  EXPECT_EQ(audited["fix_suggestion"], nullptr);
  EXPECT_EQ(keys_of(audited["verification"]),
            (std::vector<std::string>{"source_existence", "page_accuracy", "semantic_support",
                                      "inference_strength", "citation_completeness"}));
  // verification_record was given a single result. This dimension did not receive it, so it gets a
  // fixed "unverified" status and text.
  EXPECT_EQ(audited["verification"]["page_accuracy"],
            (Json{{"status", "unverified"}, {"detail", "需语义复核（演示版保留人工审读入口）"}}));

  EXPECT_THROW(audited_point(Json{{"x", 1}}, source, Json::object(), "red", Json::array(), nullptr),
               PointTypeError);
}

TEST(Builders, PresentNullIsCopiedUnchanged) {
  // Using an array as the id shows that it is copied whole and not converted to text or a number.
  const Json point = {{"id", Json::array({"any", "value"})},
                      {"reference_title", nullptr},
                      {"reference_number", 4},
                      {"citation_keys", Json::array({"k"})}};
  const Json source =
      source_record(point, "Smith", "2021", "a.pdf", "text", 2, EvidenceKind::kLocalPdf);
  EXPECT_EQ(source["reference_title"], nullptr);
  EXPECT_EQ(source["year"], 2021);
  EXPECT_EQ(source["reference_number"], 4);
  const Json audited =
      audited_point(point, source, Json::object(), "green", Json::array(), nullptr);
  // The null has now passed through both builders; in the test above the absent title became ""
  // instead.
  EXPECT_EQ(audited["reference_title"], nullptr);
  EXPECT_EQ(audited["id"], point["id"]);
}

// The library name cannot be derived from the source type: "local_pdf" goes with "demo". It is
// null just for the kind without a match.
TEST(EvidenceKinds, SourceTypeAndLibraryPairs) {
  struct Case {
    EvidenceKind kind;
    std::string source_type;
    Json library;
  } cases[] = {
      {EvidenceKind::kLocalPdf, "local_pdf", "demo"},
      {EvidenceKind::kZoteroIndexedPdf, "zotero_indexed_pdf", "zotero_index"},
      {EvidenceKind::kCustomLibraryPdf, "custom_library_pdf", "custom"},
      {EvidenceKind::kZoteroPdf, "zotero_pdf", "zotero"},
      {EvidenceKind::kPngEvidence, "png_evidence", "demo_png"},
      {EvidenceKind::kNoLocalMatch, "no_local_match", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(source_type_of(c.kind), c.source_type);
    EXPECT_EQ(library_of(c.kind), c.library);
  }
}

// top_risks runs by falling count: yellow comes first in the third row, but red leads with 3. A
// point without a grade adds to the red entry there but not to the red count, so that row has 0 +
// 1 + 2 colours and a total of 4. The tie in the second row is in both first-seen and alphabetical
// order, so it does not tell the two apart.
TEST(Summary, CountsVerdictAndTopRisks) {
  struct Case {
    std::vector<Json> grades;  // null: a point without `overall`
    Json top_risks;
    std::int64_t green, yellow, red;
  } cases[] = {
      {{"green", "green", "red", "green"},
       Json::array({{{"tag", "green"}, {"count", 3}}, {{"tag", "red"}, {"count", 1}}}),
       3,
       0,
       1},
      {{"green", "red", "yellow"},
       Json::array({{{"tag", "green"}, {"count", 1}},
                    {{"tag", "red"}, {"count", 1}},
                    {{"tag", "yellow"}, {"count", 1}}}),
       1,
       1,
       1},
      {{"yellow", "red", "red", nullptr},
       Json::array({{{"tag", "red"}, {"count", 3}}, {{"tag", "yellow"}, {"count", 1}}}),
       0,
       1,
       2},
      {{}, Json::array(), 0, 0, 0},
  };
  for (const auto& c : cases) {
    const Json summary = report_summary(points_with_grades(c.grades));
    EXPECT_EQ(keys_of(summary), (std::vector<std::string>{"total", "green", "yellow", "red",
                                                          "verdict", "top_risks"}));
    EXPECT_EQ(summary["top_risks"], c.top_risks) << summary.dump();
    EXPECT_EQ(summary["green"], c.green);
    EXPECT_EQ(summary["yellow"], c.yellow);
    EXPECT_EQ(summary["red"], c.red);
    EXPECT_EQ(summary["total"], c.grades.size());
  }
  // The numbers in the verdict are green, yellow, red and total, here 1, 1, 2 and 4.
  EXPECT_EQ(report_summary(points_with_grades({"green", "yellow", "red", "red"}))["verdict"],
            "本地匹配完成：1 条可采信 / PASS · 1 条需复核 / REVIEW · 2 条高风险 / FAIL · 4 "
            "条总引用");
}

TEST(Report, KeysInOrder) {
  const Json report = audit_report(1700000000.0, "标题", Json{{"total_count", 0}},
                                   Json{{"enabled", false}}, points_with_grades({"green"}));
  EXPECT_EQ(keys_of(report), (std::vector<std::string>{"audit_id", "document_title", "audited_at",
                                                       "verifiers", "summary", "library_stats",
                                                       "ai_review", "reference_points"}));
  const std::string id = report["audit_id"];
  EXPECT_EQ(id.rfind("CR-", 0), 0u);
  // The prefix takes three characters, which leaves fourteen for the rest of the id.
  EXPECT_EQ(id.size(), 17u);
  // Date and time without fractions fill the first 19 characters, so the offset must follow at
  // once. It is expected to be +08:00 whatever the time zone of the machine.
  EXPECT_EQ(report["audited_at"].get<std::string>().substr(19), "+08:00");
  EXPECT_EQ(report["verifiers"], Json::array({"系统自动验证"}));
  EXPECT_EQ(report["summary"]["total"], 1);
}

}  // namespace
}  // namespace ck::extraction
