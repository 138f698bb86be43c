/*
 * Checks how the demo manuscript is recognised and what canned review is then written over its
 * audited points. is_synthetic_demo decides from the number of points plus their citation keys or
 * the title. apply_synthetic_demo_ai_fixture edits the points in place and returns a separate
 * summary of the review. It picks the verdict by a point's id, not its place in the array: 4 and 6
 * turn yellow, 7 turns red and the other ids tried here turn green.
 */
#include "audit/demo_review.h"

#include <gtest/gtest.h>

namespace ck::audit {
namespace {

using core::Json;

// Order matters to the tests: they drop the last key to get an incomplete set, and change others
// by index.
const std::vector<std::string> kDemoKeys = {"sato2021",   "vale2026",   "keene2024", "quill2022",
                                            "calder2023", "linden2025", "paxley2020"};

// Eight reference points whose first keys are the given ones (missing ones get other keys).
Json reference_points(std::vector<std::string> keys, std::size_t count = 8) {
  Json points = Json::array();
  for (std::size_t i = 0; i < count; ++i) {
    Json p = Json::object();
    p["id"] = i + 1;
    // Points past the end of keys get a filler: seven keys and eight points leave the last one
    // with "other7", which matches no demo key.
    p["citation_keys"] = Json::array({i < keys.size() ? keys[i] : "other" + std::to_string(i)});
    points.push_back(p);
  }
  return points;
}

// An audited point as the pipeline builds it, graded green with its own tag.
Json audited(const Json& id) {
  // The "pipeline" details and the "pipeline tag" are markers: after the fixture has run, they
  // show which values it kept and which it replaced.
  Json p = Json::object();
  p["id"] = id;
  p["ai_output_text"] = "original passage";
  p["source"] = Json{{"authors", "Sato"}, {"source_type", "local_pdf"}};
  Json v = Json::object();
  v["source_existence"] = Json{{"status", "green"}, {"detail", "合成演示 PDF 库已匹配"}};
  v["page_accuracy"] = Json{{"status", "unverified"}, {"detail", "pipeline"}};
  v["semantic_support"] = Json{{"status", "unverified"}, {"detail", "pipeline"}};
  v["inference_strength"] = Json{{"status", "unverified"}, {"detail", "pipeline"}};
  v["citation_completeness"] = Json{{"status", "unverified"}, {"detail", "pipeline"}};
  p["verification"] = v;
  p["overall"] = "green";
  p["risk_tags"] = Json::array({"pipeline tag"});
  p["fix_suggestion"] = nullptr;
  return p;
}

TEST(DemoRecognition, ByKeysInAnyCaseOrByTitle) {
  std::vector<std::string> upper = kDemoKeys;
  upper[0] = "Sato2021";
  upper[4] = "CALDER2023";
  std::vector<std::string> six(kDemoKeys.begin(), kDemoKeys.begin() + 6);
  const std::string title = "A Synthetic Demo of Citation Evidence Auditing";
  struct Case {
    Json points;
    Json title;
    bool expected;
  };
  // Keys count in any position of a point's list.
  Json later_position = reference_points(kDemoKeys);
  // Index 6 held paxley2020 as its first key; here it comes second, so a check of first keys alone
  // would miss it.
  later_position[6]["citation_keys"] = Json::array({"x", "paxley2020"});
  Json one_missing = reference_points(kDemoKeys);
  one_missing[5]["citation_keys"] = Json::array({"x"});
  Json missing_lists = reference_points(six);
  // Index 7 carries only a filler key, so removing its list loses no demo key and tests just that
  // a point without citation_keys is tolerated.
  missing_lists[7].erase("citation_keys");
  // Two conditions must hold: exactly eight points, and either all seven keys or a fitting title.
  // The title rows show that "synthetic demo" alone is not enough, while adding "citation
  // evidence" is, in any case. With seven or nine points even a full set of keys and a good title
  // fail.
  const Case cases[] = {
      {reference_points(kDemoKeys), "", true},
      {reference_points(upper), "anything", true},
      {later_position, nullptr, true},
      {one_missing, nullptr, false},  // linden2025 is gone
      {reference_points(six), "", false},
      {reference_points(six), title, true},
      {reference_points(six), "synthetic demo only", false},
      {missing_lists, "SYNTHETIC DEMO / CITATION EVIDENCE", true},
      {reference_points(kDemoKeys, 7), title, false},
      {reference_points(kDemoKeys, 9), title, false},
      {Json::array(), title, false},
  };
  int row = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(is_synthetic_demo(c.points, c.title), c.expected) << "row " << row;
    ++row;
  }
}

TEST(DemoFixture, WritesTheCannedReview) {
  Json points = Json::array();
  for (int i = 1; i <= 8; ++i) points.push_back(audited(i));
  // Ids 4, 6 and 7 are given as a string, a padded string and a fraction; the fixture must still
  // read them as those numbers, with 7.9 cut to 7 and not rounded to 8.
  points[3]["id"] = "4";
  points[5]["id"] = " 6 ";
  points[6]["id"] = 7.9;
  // Three starting states for page_accuracy: absent on point 2, already green on point 3, and
  // green on point 7, where the canned verdict has to win.
  points[1]["verification"].erase("page_accuracy");
  points[2]["verification"]["page_accuracy"] = Json{{"status", "green"}, {"detail", "kept"}};
  points[6]["verification"]["page_accuracy"] = Json{{"status", "green"}, {"detail", "replaced"}};

  Json state = apply_synthetic_demo_ai_fixture(points);
  // Comparing dumps instead of values makes the order of the keys part of the check.
  EXPECT_EQ(
      state.dump(),
      Json({{"enabled", true},
            {"status", "completed"},
            {"provider", "DeepSeek（演示样张）"},
            {"model", "deepseek-v4-pro demo fixture"},
            {"reviewed_count", 7},
            {"skipped_count", 1},
            {"failed_count", 0},
            {"demo_fixture", true},
            {"message",
             "AI 接入模式样张：展示填写 API Key 后的丰富复核报告形态；本合成 demo 未外发文本。"}})
          .dump());

  // page_accuracy is not listed as written, even for point 2, where the fixture fills it in.
  const Json wrote = {"semantic_support", "inference_strength", "citation_completeness"};
  // These are array indexes, so they stand for ids 1, 2, 3, 5 and 8, the points with the plain
  // green verdict.
  for (int i : {0, 1, 2, 4, 7}) {
    const Json& p = points[i];
    EXPECT_EQ(p["overall"], "green") << i;
    // The list is replaced, not extended: "pipeline tag" must be gone.
    EXPECT_EQ(p["risk_tags"], Json({"合成演示库匹配", "AI语义复核", "AI复核通过"})) << i;
    EXPECT_EQ(p["fix_suggestion"], "无需修改。");
    EXPECT_EQ(p["ai_review"].dump(),
              Json({{"status", "green"},
                    {"detail", "AI 接入模式样张：语义支持、推断强度与引用完整性均已写入五维复核。"},
                    {"wrote_dimensions", wrote}})
                  .dump());
    EXPECT_EQ(p["source"]["ai_reviewed"], true);
    EXPECT_EQ(p["ai_output_text"], "original passage");
    const Json& v = p["verification"];
    EXPECT_EQ(v["source_existence"]["status"], "green");
    EXPECT_EQ(v["semantic_support"],
              Json({{"status", "green"}, {"detail", "AI 复核样张：引用陈述与合成原文证据一致。"}}));
    EXPECT_EQ(v["inference_strength"],
              Json({{"status", "green"}, {"detail", "AI 复核样张：推断强度与原文表达相称。"}}));
    EXPECT_EQ(v["citation_completeness"],
              Json({{"status", "green"}, {"detail", "AI 复核样张：作者、年份与证据线索完整。"}}));
  }
  // On green points page_accuracy is only a default: points 1 and 3 keep what they had, and point
  // 2, which had none, gets the canned entry.
  EXPECT_EQ(points[0]["verification"]["page_accuracy"]["detail"], "pipeline");
  EXPECT_EQ(points[1]["verification"]["page_accuracy"],
            Json({{"status", "unverified"}, {"detail", "演示样张保留页码人工复核入口。"}}));
  EXPECT_EQ(points[2]["verification"]["page_accuracy"]["detail"], "kept");

  // Overall is yellow although citation_completeness stays green: complete author and year data do
  // not make up for missing evidence.
  const Json& p4 = points[3];
  EXPECT_EQ(p4["overall"], "yellow");
  EXPECT_EQ(p4["risk_tags"],
            Json({"合成演示库匹配", "AI语义复核", "需补证", "元数据不足以证明语义"}));
  EXPECT_EQ(p4["ai_review"]["detail"],
            "AI 接入模式样张：Calder 仅说明元数据是线索，不能单独证明语义支持。");
  EXPECT_EQ(p4["verification"]["citation_completeness"],
            Json({{"status", "green"}, {"detail", "作者、年份、题名线索完整，但证据层级不足。"}}));
  EXPECT_EQ(p4["verification"]["page_accuracy"]["detail"], "pipeline");
  EXPECT_EQ(p4["fix_suggestion"],
            "补充 Calder (2023) 完整 PDF 或可核验原文段落，再保留该语义判断。");

  const Json& p6 = points[5];
  EXPECT_EQ(p6["overall"], "yellow");
  EXPECT_EQ(p6["risk_tags"],
            Json({"合成演示库匹配", "AI语义复核", "需补证", "扫描页证据", "需补完整 PDF"}));
  // Point 6 is the one whose source_existence is lowered, from the green set by audited() to
  // yellow, because only a scanned page was matched.
  EXPECT_EQ(p6["verification"]["source_existence"],
            Json({{"status", "yellow"}, {"detail", "仅匹配到页面扫描证据（非完整 PDF）。"}}));
  EXPECT_EQ(p6["verification"]["page_accuracy"]["status"], "yellow");
  EXPECT_EQ(p6["fix_suggestion"], "获取 Paxley (2020) 完整 PDF 后重新审计，确认页码与语义支持。");

  const Json& p7 = points[6];
  EXPECT_EQ(p7["overall"], "red");
  EXPECT_EQ(p7["ai_review"]["status"], "red");
  EXPECT_EQ(p7["risk_tags"],
            Json({"合成演示库匹配", "AI语义复核", "高风险", "语义不支持", "推断过度"}));
  // The cited passage itself is swapped for an overclaiming sentence, so that the red verdict and
  // the suggested rewording have something to refer to. The green points keep "original passage".
  EXPECT_EQ(p7["ai_output_text"],
            "Sato-Demo (2021) proves that citation feedback eliminates all citation errors.");
  EXPECT_EQ(
      p7["ai_review"]["detail"],
      "AI 接入模式样张：Sato-Demo 只支持“反馈帮助学生看到线索与决策”，不支持“消除所有引用错误”。");
  EXPECT_EQ(
      p7["verification"]["inference_strength"],
      Json({{"status", "red"},
            {"detail", "AI 复核样张：从“有助于反馈”推到“证明消除所有错误”属于明显推断过度。"}}));
  // Unlike on points 1 and 3, an existing page_accuracy is overwritten here: the green "replaced"
  // entry becomes yellow.
  EXPECT_EQ(
      p7["verification"]["page_accuracy"],
      Json({{"status", "yellow"}, {"detail", "页码可作为线索，但当前问题主要是语义不支持。"}}));
  EXPECT_EQ(p7["fix_suggestion"],
            "改为：Sato-Demo (2021) suggests that citation feedback helps students see the claim, "
            "source clue, and review decision in one place；删除“proves / eliminates all citation "
            "errors”。");
}

TEST(DemoFixture, PointNumbersAndMissingRecords) {
  struct Case {
    Json id;
    std::string overall;  // empty: the fixture fails
  };
  // Numbers are cut towards zero, so 4.7 acts as 4, and -6 keeps its sign and misses the case for
  // 6. Strings must be whole integers, with a leading plus allowed: "+4" works, "4.0" and "p4"
  // throw. Arrays and objects throw too.
  const Case cases[] = {
      {nullptr, "green"}, {0, "green"},         {"7", "red"}, {"+4", "yellow"},
      {-6, "green"},      {4.7, "yellow"},      {"p4", ""},   {Json::array({4}), ""},
      {"4.0", ""},        {Json{{"a", 1}}, ""},
  };
  for (const Case& c : cases) {
    Json points = Json::array({Json::object()});
    // A null id in the table means the point has no id field at all, which gives the green
    // verdict.
    if (!c.id.is_null()) points[0]["id"] = c.id;
    if (c.overall.empty()) {
      EXPECT_THROW(apply_synthetic_demo_ai_fixture(points), std::runtime_error) << c.id.dump();
      continue;
    }
    apply_synthetic_demo_ai_fixture(points);
    EXPECT_EQ(points[0]["overall"], c.overall) << c.id.dump();
    // The point began as an empty object, so the fixture has to create source and verification
    // itself.
    EXPECT_EQ(points[0]["source"], Json({{"ai_reviewed", true}}));
    // The four are the three written dimensions plus the page_accuracy default. Id 6, whose
    // verdict also sets source_existence, has no row here.
    EXPECT_EQ(points[0]["verification"].size(), 4u) << "source_existence is not invented";
  }
  EXPECT_EQ(demo_dim("yellow", "x").dump(), R"({"status":"yellow","detail":"x"})");
}

}  // namespace
}  // namespace ck::audit
