// Insights of an audit over a small library built in code: claims, support, conflicts,
// candidates, metadata mismatches, every use and the coverage of the manuscript.
#include "audit/insights.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "core/json_style.h"
#include "extraction/citations.h"
#include "runtime/job_runner.h"
#include "support/blackbox.h"
#include "support/pdf_fixtures.h"

namespace ck::audit {
namespace {

namespace fs = std::filesystem;

// Makes an entry of the library index from made-up values: for "aaaaaaaaaaaa_reading.pdf" the id
// is its first 16 characters, "aaaaaaaaaaaa_rea", and the hash is its first letter repeated 64
// times.
Json manual_entry(const std::string& stored, const std::string& original,
                  std::vector<std::string> pages, Json extra = Json::object()) {
  Json entry = Json::object();
  entry["id"] = stored.substr(0, 16);
  entry["sha256"] = std::string(64, stored[0]);
  entry["original_name"] = original;
  entry["stored_name"] = stored;
  entry["page_count"] = pages.size();
  entry["title"] = fs::path(original).stem().string();
  // extra is applied after the defaults and before the pages, so it can add authors or replace the
  // title but cannot change the page texts.
  for (auto& [key, value] : extra.items()) entry[key] = value;
  entry["pages"] = pages;
  return entry;
}

// A library with two papers: a study of reading that says on page 2 that annotations are not
// permitted and 45 % of readers skimmed; and a paper on sleep whose first page names its author.
class InsightsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(paths_.demo_pdf_dir);
    fs::create_directories(paths_.custom_pdf_dir);
    reading_ = manual_entry(
        "aaaaaaaaaaaa_reading.pdf", "reading.pdf",
        {"Reading on screens. Mara Okafor. Journal of Reading 2019.",
         "In the second experiment annotations were not permitted during the reading task. "
         "Overall 45% of the readers skimmed the long passages instead of reading them.",
         "The appendix lists the materials."},
        Json{{"authors", "Mara Okafor"}, {"year", "2019"}});
    sleep_ = manual_entry("bbbbbbbbbbbb_sleep.pdf", "sleep.pdf",
                          {"Sleep and memory consolidation in adolescents. Ruth Hallam 2016.",
                           "Students who slept more than eight hours recalled more words."});
    // Only the index is written, no PDF: the page texts stored in it are what the tests work with.
    Json index = Json{{"version", 1},
                      {"created_at", "2026-01-01T00:00:00+08:00"},
                      {"updated_at", "2026-01-01T00:00:00+08:00"},
                      {"entries", Json::array({reading_, sleep_})}};
    // library_ was constructed with the fixture, before SetUp runs, so the tests rely on it
    // reading this index later than its construction.
    std::ofstream(paths_.custom_index_path) << index.dump(2);
  }

  // Evidence as a match in the custom library would give it: file is the name shown to the user,
  // key the stored name on disk, and entry a copy of the index entry with its page texts.
  PointEvidence custom_evidence(const Json& entry) const {
    PointEvidence pe;
    pe.pool = "custom";
    pe.file = entry["original_name"].get<std::string>();
    pe.key = entry["stored_name"].get<std::string>();
    pe.entry = std::make_shared<const Json>(entry);
    return pe;
  }

  // The order of these members matters: paths_ is built from temp_, and library_ from paths_. The
  // folder is also destroyed last.
  test::TempDir temp_{"ck-insights"};
  evidence::EvidenceLibraryPaths paths_{temp_.path() / "demo", temp_.path() / "custom_library",
                                        temp_.path() / "custom_library" / "pdfs",
                                        temp_.path() / "custom_library" / "custom_index.json"};
  evidence::EvidenceLibrary library_{paths_};
  Json reading_, sleep_;
};

TEST_F(InsightsTest, NumberedManuscriptGivesClaimsSupportUsesAndCoverage) {
  // [1] is cited three times: once in agreement with the paper, once saying the opposite, and once
  // with 54% where page 2 says 45%. [2] is cited once, [3] never, and the Chinese sentence has a
  // form the extraction does not pick up.
  const std::string text =
      "Readers could not annotate in the second experiment [1]. "
      "Annotations were permitted during the reading task [1]. "
      "About 54% of the readers skimmed the long passages [1]. "
      "Teenagers who sleep longer remember more words [2]. "
      "张伟和李娜（2020）也讨论了这一点。\n\n"
      "References\n"
      "[1] Okafor M. Reading on screens. Journal of Reading, 2019.\n"
      "[2] Hallam R. Sleep and memory consolidation in adolescents. 2016.\n"
      "[3] Unused A. A paper nobody cites. 2001.\n";
  InsightsInput input;
  input.points = extraction::extract_citations_from_text(text);
  ASSERT_EQ(input.points.size(), 2u);
  input.text = text;
  // Evidence is matched to the points by position; the default-made second item means that nothing
  // was found for [2].
  input.evidence = {custom_evidence(reading_), PointEvidence{}};

  const JobInsights job = compute_insights("job-1", input, library_);
  const Json& insights = job.insights;
  ASSERT_EQ(job.documents.size(), 2u);
  ASSERT_FALSE(job.documents[0].empty());
  EXPECT_EQ(job.documents[0][0].file, "reading.pdf");
  // The document is shown under its original name but found on disk under its stored name.
  EXPECT_EQ(job.documents[0][0].pdf, paths_.custom_pdf_dir / "aaaaaaaaaaaa_reading.pdf");
  bool sleep_served = false;
  // Point 2 has no evidence of its own, so the sleep paper can be here only as a candidate;
  // candidates must be openable in the viewer too. The loop does not depend on their order.
  for (const ServedDocument& doc : job.documents[1]) sleep_served |= doc.file == "sleep.pdf";
  EXPECT_TRUE(sleep_served);
  std::vector<std::string> keys;
  for (auto& [key, value] : insights.items()) keys.push_back(key);
  // Compares the keys as a list, so a change in their order fails as well as a missing or an extra
  // key.
  EXPECT_EQ(keys, (std::vector<std::string>{"job_id", "points", "coverage", "uses_summary"}));
  ASSERT_EQ(insights["points"].size(), 2u);

  const Json& first = insights["points"][0];
  keys.clear();
  for (auto& [key, value] : first.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"index", "claim", "support", "metadata_mismatches",
                                            "candidates", "uses"}));
  EXPECT_EQ(first["index"], 0);
  EXPECT_EQ(first["claim"], "Readers could not annotate in the second experiment [1].");
  const Json& passage = first["support"]["passages"][0];
  EXPECT_EQ(passage["pool"], "custom");
  EXPECT_EQ(passage["file"], "reading.pdf");
  // Pages count from 1: the text about annotations is the second item in the entry's pages.
  EXPECT_EQ(passage["page"], 2);
  EXPECT_FALSE(passage["marks"].empty());

  // The two later uses of [1]: one says the opposite of page 2, one changes its number.
  ASSERT_EQ(first["uses"].size(), 2u);
  EXPECT_EQ(first["uses"][0]["claim"], "Annotations were permitted during the reading task [1].");
  // The offset points at the citation mark, not at the start of the sentence: the 51 characters up
  // to and including the space after "task" come before "[1]".
  EXPECT_EQ(first["uses"][0]["offset"], text.find("Annotations were") + 51);
  EXPECT_EQ(first["uses"][0]["support"]["conflicts"][0]["kind"], "negation");
  // The passage gives 45% and the sentence 54%, which is a conflict of kind "number".
  EXPECT_EQ(first["uses"][1]["support"]["conflicts"][0]["kind"], "number");
  // The first place where [1] stands is the citation itself, so three places make two uses, and
  // the single place of [2] adds none.
  EXPECT_EQ(insights["uses_summary"]["uses"], 2);
  EXPECT_EQ(insights["uses_summary"]["conflicting"], 2);

  // [2] has no evidence: graded as no source, with the sleep paper as a candidate.
  const Json& second = insights["points"][1];
  EXPECT_EQ(second["support"]["level"], "no_source");
  ASSERT_FALSE(second["candidates"].empty());
  EXPECT_EQ(second["candidates"][0]["file"], "sleep.pdf");
  // Page 1 is the one that names the cited author, year and title, although page 2 also speaks of
  // sleep.
  EXPECT_EQ(second["candidates"][0]["page"], 1);
  EXPECT_FALSE(second["candidates"][0]["reasons"].empty());

  ASSERT_EQ(insights["coverage"]["uncited_references"].size(), 1u);
  EXPECT_EQ(insights["coverage"]["uncited_references"][0]["number"], 3);
  bool skipped_chinese = false;
  // Searches the list instead of expecting one item, so other skipped texts do not break the test.
  for (const Json& skipped : insights["coverage"]["skipped_citations"]) {
    skipped_chinese = skipped_chinese || skipped["text"].get<std::string>().find("张伟") == 0;
  }
  EXPECT_TRUE(skipped_chinese) << insights["coverage"].dump(2);
}

TEST_F(InsightsTest, MetadataMismatchesAndEvidenceWithoutText) {
  const std::string text =
      "Screens change how people read (Okafor, 2021). "
      "Sleep helps memory (Hallam, 2016).";
  InsightsInput input;
  input.points = extraction::extract_citations_from_text(text);
  ASSERT_EQ(input.points.size(), 2u);
  input.text = text;
  PointEvidence scan;
  scan.pool = "demo";
  scan.file = "hallam2016_scan.png";
  // Evidence that is a picture of a page: a source exists but has no words to compare, so the
  // level is "no_text" and not "no_source".
  scan.page_scan = true;
  input.evidence = {custom_evidence(reading_), scan};

  const Json insights = compute_insights("job-2", input, library_).insights;
  const Json& mismatches = insights["points"][0]["metadata_mismatches"];
  // The cited author agrees with the entry, so the year is the only mismatch.
  ASSERT_EQ(mismatches.size(), 1u) << mismatches.dump();
  EXPECT_EQ(mismatches[0], (Json{{"field", "year"}, {"cited", "2021"}, {"found", "2019"}}));
  EXPECT_EQ(insights["points"][1]["support"]["level"], "no_text");
}

TEST_F(InsightsTest, PointsWithoutAManuscriptUseTheirContextAndHostilePdfsGiveEmptySupport) {
  // Only the first bytes look like a PDF, so reading it fails, while blank.pdf is a valid file
  // whose pages hold no text. Both must end as "no_text" without an exception.
  const fs::path broken = temp_.path() / "broken.pdf";
  std::ofstream(broken) << "%PDF-1.7 this is not a PDF";
  const fs::path blank = test::write_text_pdf(temp_.path() / "blank.pdf", {"", ""});
  Json points = Json::array();
  points.push_back(Json{{"id", 1},
                        {"context_before", "Earlier work. Readers skimmed long passages"},
                        {"context_after", "and we follow them. Later text."}});
  points.push_back(Json{{"id", 2}, {"context_before", "A claim"}, {"context_after", "."}});
  InsightsInput input;
  // input.text stays empty, so the claim has to be put together from the context fields of each
  // point.
  input.points = points;
  PointEvidence bad, empty;
  bad.pool = empty.pool = "zotero";
  bad.file = bad.key = broken.string();
  bad.pdf = broken;
  empty.file = empty.key = blank.string();
  empty.pdf = blank;
  input.evidence = {bad, empty};

  const Json insights = compute_insights("job-3", input, library_).insights;
  ASSERT_EQ(insights["points"].size(), 2u);
  // The sentence is joined across the citation: the part after the last full stop before it, and
  // the part up to the first full stop after it.
  EXPECT_EQ(insights["points"][0]["claim"], "Readers skimmed long passages and we follow them.");
  EXPECT_EQ(insights["points"][0]["support"]["level"], "no_text");
  EXPECT_EQ(insights["points"][1]["support"]["level"], "no_text");
  EXPECT_TRUE(insights["coverage"]["skipped_citations"].empty());
}

TEST_F(InsightsTest, AStopRequestEndsTheComputation) {
  InsightsInput input;
  input.points = Json::array({Json{{"id", 1}, {"context_before", "A claim"}}});
  // Asks for a stop from the first check on, so the computation must end in an exception and
  // return no partial insights.
  input.stopped = [] { return true; };
  EXPECT_THROW(compute_insights("job-4", input, library_), runtime::JobStopped);
}

TEST(InsightsStore, ReadersWaitForAnnouncedInsightsOnly) {
  InsightsStore store(2);
  // An id that was not announced with expect returns at once; if it blocked, this test would hang
  // here.
  EXPECT_FALSE(store.wait("unknown").has_value());
  store.expect("a");
  std::thread writer([&store] {
    // The delay makes it likely that the reader is already waiting when the insights arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    store.publish("a", JobInsights{Json{{"job_id", "a"}}, {}});
  });
  const auto a = store.wait("a");
  // Joined before the ASSERT, which leaves the function on failure; destroying a thread that is
  // still joinable would end the whole program.
  writer.join();
  // Two checks in one: the optional says that the slot is known, the pointer inside it that there
  // are insights.
  ASSERT_TRUE(a && *a);
  EXPECT_EQ((*a)->insights["job_id"], "a");
  store.expect("b");
  store.expect("c");  // over capacity: the oldest slot goes
  // The store holds two slots, so "a" had to go for "c", and it now reads like an id that was
  // never announced, although it had been published.
  EXPECT_FALSE(store.wait("a").has_value());
}

// The insights of older audits are packed; readers get them, and the documents the viewer may
// serve, exactly as published.
TEST(InsightsStore, OlderInsightsReadTheSameOncePacked) {
  InsightsStore store;
  std::vector<JobInsights> published;
  for (int i = 0; i < 5; ++i) {
    const std::string id = "job-" + std::to_string(i);
    store.expect(id);
    // The claim mixes Chinese with ASCII, so packing has to bring multi-byte text back unchanged
    // as well.
    JobInsights insights{Json{{"job_id", id}, {"points", Json::array({{{"claim", "第 " + id}}})}},
                         {{{"custom", "paper" + std::to_string(i) + ".pdf", "/lib/p.pdf"}}}};
    // Keeps a copy before the move, because publish takes the insights over and the comparison
    // below needs them.
    published.push_back(insights);
    store.publish(id, std::move(insights));
  }
  // Reads from the oldest on, so the ones published longest ago are compared too, with both the
  // insights and the paths of their documents.
  for (int i = 0; i < 5; ++i) {
    const auto found = store.wait("job-" + std::to_string(i));
    ASSERT_TRUE(found && *found) << i;
    EXPECT_EQ((*found)->insights, published[i].insights) << i;
    ASSERT_EQ((*found)->documents.size(), 1u) << i;
    ASSERT_EQ((*found)->documents[0].size(), 1u) << i;
    EXPECT_EQ((*found)->documents[0][0].file, published[i].documents[0][0].file) << i;
    EXPECT_EQ((*found)->documents[0][0].pdf, published[i].documents[0][0].pdf) << i;
  }
}

}  // namespace
}  // namespace ck::audit
