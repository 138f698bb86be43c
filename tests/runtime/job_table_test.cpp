/*
 * Checks the table that holds job records: creation, merging of updates, the reduced status view,
 * results, and removal of old records. Most tests drive time through a shared fake clock, so ages
 * are exact and nothing sleeps. Creating a job first removes stale records and then stores the new
 * one, while an update only merges keys and restamps the time, recreating the record if it is
 * gone. Results are read through shared pointers and may be packed once newer ones arrive.
 */
#include "runtime/job_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <memory>
#include <regex>
#include <set>
#include <thread>
#include <vector>

namespace ck::runtime {
namespace {

// A clock the tests move by hand; the job table reads it through _now.
std::atomic<double> fake_time{1'700'000'000.0};

// Gives each test a fresh table and short forwarding calls. The fake clock is not reset between
// tests, so expected times are taken from now() and not from a fixed start.
class JobTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 3600 seconds is the maximum age that the pruning tests below count on.
    use_table(3600, [] { return fake_time.load(); });
  }

  // A fresh table with the given maximum age and clock (an empty clock is the wall clock); older
  // results go to a spill file in the temporary folder, as the program's go to its data folder.
  void use_table(double max_age_seconds, Clock clock) {
    // Replacing the table drops all its jobs, so ids from the earlier table are unknown
    // afterwards.
    table_ = std::make_unique<JobTable>(max_age_seconds, std::move(clock),
                                        std::filesystem::temp_directory_path());
  }

  std::string create_job(const Json& title = "") { return table_->create_job(title); }
  void update_job(const std::string& id, const Json& values) { table_->update_job(id, values); }
  std::optional<Json> job_status_view(const std::string& id) const {
    return table_->job_status_view(id);
  }
  std::shared_ptr<const Json> job_result(const std::string& id) const {
    return table_->job_result(id);
  }
  std::optional<Json> job_record(const std::string& id) const { return table_->job_record(id); }

  // Load and store are two steps, so only one thread may move the clock.
  static void advance(double seconds) { fake_time = fake_time.load() + seconds; }
  static double now() { return fake_time.load(); }

  std::unique_ptr<JobTable> table_;
};

// Returns the keys in the order in which the object iterates, which lets tests check the order as
// well as the set of keys.
std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

TEST_F(JobTableTest, JobIdsAreTwelveLowerCaseHexDigitsAndDistinct) {
  // regex_match must cover the whole id, so a longer id that contains twelve hex digits fails.
  static const std::regex kId("[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = create_job();
    EXPECT_TRUE(std::regex_match(id, kId)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST_F(JobTableTest, NewRecordHoldsTheSevenKeysInOrder) {
  const std::string id = create_job("论文.pdf");
  // Dereferencing assumes that the record exists, which holds right after creation.
  const Json record = *job_record(id);
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"status", "stage", "progress", "progress_pct", "created_at",
                                      "updated_at", "document_title"}));
  EXPECT_EQ(record["status"], "pending");
  EXPECT_EQ(record["stage"], "");
  EXPECT_EQ(record["progress"], "");
  EXPECT_EQ(record["progress_pct"], 0);
  EXPECT_EQ(record["created_at"], now());
  EXPECT_EQ(record["updated_at"], now());
  EXPECT_EQ(record["document_title"], "论文.pdf");
}

TEST_F(JobTableTest, DocumentTitleKeepsTheCreatorsValue) {
  EXPECT_EQ((*job_record(create_job()))["document_title"], "");
  // A null title is stored as null and not replaced by the default empty string; a number stays a
  // number.
  EXPECT_EQ((*job_record(create_job(Json(nullptr))))["document_title"], Json(nullptr));
  EXPECT_EQ((*job_record(create_job(Json(7))))["document_title"], 7);
}

TEST_F(JobTableTest, StatusViewOfNewJobHasThirteenKeysWithDefaults) {
  const std::string id = create_job("稿件");
  const Json view = *job_status_view(id);
  // The counts and the index default to null, which keeps "not known yet" apart from a real 0,
  // while the text fields default to an empty string.
  const Json expected = Json::parse(R"({
    "status": "pending", "stage": "", "progress": "", "progress_pct": 0,
    "extracted_count": null, "matched_count": null, "total_count": null,
    "current_index": null, "current_citation": "", "document_title": "稿件",
    "updated_at": 0, "summary": "", "error": ""})");
  EXPECT_EQ(keys_of(view), keys_of(expected));
  // The time differs from run to run, so it is set to 0 in a copy and checked on its own below.
  Json comparable = view;
  comparable["updated_at"] = 0;
  EXPECT_EQ(comparable, expected);
  EXPECT_EQ(view["updated_at"], now());
}

TEST_F(JobTableTest, StatusViewCopiesPresentKeysEvenWhenNull) {
  const std::string id = create_job();
  // Defaults fill in only for missing keys, so an explicit null comes through as null. The large
  // result and the unknown key must stay out of the view.
  update_job(id, {{"status", nullptr},
                  {"extracted_count", 3},
                  {"current_citation", "Smith 2020"},
                  {"error", nullptr},
                  {"result", {{"big", true}}},
                  {"private_note", "x"}});
  const Json view = *job_status_view(id);
  // Still thirteen keys: extra keys in the record add none, and keys that were never set are
  // filled in.
  EXPECT_EQ(view.size(), 13u);
  EXPECT_TRUE(view["status"].is_null());
  EXPECT_EQ(view["extracted_count"], 3);
  EXPECT_EQ(view["current_citation"], "Smith 2020");
  EXPECT_TRUE(view["error"].is_null());
  EXPECT_FALSE(view.contains("result"));
  EXPECT_FALSE(view.contains("created_at"));
  EXPECT_FALSE(view.contains("private_note"));
}

TEST_F(JobTableTest, UnknownIdHasNoViewRecordOrResult) {
  EXPECT_FALSE(job_status_view("000000000000").has_value());
  EXPECT_FALSE(job_record("000000000000").has_value());
  EXPECT_EQ(job_result("000000000000"), nullptr);
  EXPECT_FALSE(job_status_view("").has_value());
}

TEST_F(JobTableTest, UpdateMergesKeysAndStampsTheTimeAfterTheMerge) {
  const std::string id = create_job("t");
  const double created = now();
  advance(5);
  // The caller's 1.0 for updated_at is overwritten, because the table stamps its own time after
  // merging.
  update_job(id, {{"status", "running"}, {"progress_pct", 15}, {"updated_at", 1.0}});
  advance(5);
  update_job(id, {{"progress", "正在匹配"}});
  const Json record = *job_record(id);
  EXPECT_EQ(record["status"], "running");
  EXPECT_EQ(record["progress_pct"], 15);
  EXPECT_EQ(record["progress"], "正在匹配");
  EXPECT_EQ(record["stage"], "");
  EXPECT_EQ(record["document_title"], "t");
  EXPECT_EQ(record["created_at"], created);
  // The second update came 10 seconds after creation, and created_at still holds the first time.
  EXPECT_EQ(record["updated_at"], now());
}

TEST_F(JobTableTest, UpdateOfMissingJobCreatesARecordWithOnlyItsKeys) {
  // The update of an unknown id stores no defaults, only created_at, the given key and updated_at.
  // The view supplies the rest when it is read.
  update_job("aaaaaaaaaaaa", {{"progress_pct", 40}, {"updated_at", 5.0}});
  const Json record = *job_record("aaaaaaaaaaaa");
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"created_at", "progress_pct", "updated_at"}));
  EXPECT_EQ(record["created_at"], now());
  EXPECT_EQ(record["updated_at"], now());
  const Json view = *job_status_view("aaaaaaaaaaaa");
  EXPECT_EQ(view["status"], "pending");
  EXPECT_EQ(view["progress_pct"], 40);
  EXPECT_EQ(view["document_title"], "");
}

TEST_F(JobTableTest, PruningKeepsRecordsUpToExactlyTheMaximumAge) {
  struct Case {
    double idle_seconds;
    bool kept;
  };
  // The limit itself is still kept: 3600 stays and 3600.25 goes. Quarter seconds are exact in a
  // double of this size, so rounding cannot blur the boundary.
  const Case cases[] = {{0, true}, {3599.5, true}, {3600, true}, {3600.25, false}, {7200, false}};
  std::vector<std::string> ids;
  const double start = now();
  for (const Case& c : cases) {
    // Each record's last change lies c.idle_seconds before the moment of pruning.
    fake_time = start + 10'000 - c.idle_seconds;
    ids.push_back(create_job());
  }
  fake_time = start + 10'000;
  // This creation does the pruning for all cases at one moment.
  const std::string trigger = create_job();
  for (std::size_t i = 0; i < ids.size(); ++i) {
    EXPECT_EQ(job_record(ids[i]).has_value(), cases[i].kept)
        << "idle " << cases[i].idle_seconds << " s";
  }
  EXPECT_TRUE(job_record(trigger).has_value());
}

TEST_F(JobTableTest, PruningUsesTheLastUpdateNotTheCreationOrStatus) {
  const std::string old_but_updated = create_job();
  const std::string finished = create_job();
  update_job(finished, {{"status", "done"}});
  advance(3000);
  // At the last creation this job was changed 1000 seconds ago and stays, while the finished one
  // was last changed 4000 seconds ago and goes. Being done or running makes no difference.
  update_job(old_but_updated, {{"status", "running"}});
  advance(1000);
  create_job();
  EXPECT_TRUE(job_record(old_but_updated).has_value());
  EXPECT_FALSE(job_record(finished).has_value());
}

TEST_F(JobTableTest, PruningHappensOnlyWhenAJobIsCreated) {
  const std::string id = create_job();
  advance(10'000);
  // Both the update and the reads below happen far past the limit, yet neither removes the old
  // record.
  update_job("bbbbbbbbbbbb", {{"status", "running"}});
  EXPECT_TRUE(job_status_view(id).has_value());
  EXPECT_TRUE(job_record(id).has_value());
}

TEST_F(JobTableTest, CreatingAJobNeverRemovesTheJobBeingCreated) {
  // With a negative age every stored record is stale at once; the new one is stored after.
  use_table(-1, [] { return fake_time.load(); });
  const std::string first = create_job();
  EXPECT_TRUE(job_record(first).has_value());
  // The first job has age 0, which is above the limit of -1, so this creation removes it.
  const std::string second = create_job();
  EXPECT_FALSE(job_record(first).has_value());
  EXPECT_TRUE(job_record(second).has_value());
}

TEST_F(JobTableTest, JobRemovedWhileRunningIsRecreatedByItsNextUpdate) {
  const std::string id = create_job("稿件");
  update_job(id, {{"status", "running"}, {"stage", "matching"}});
  // One second past the limit, so the next creation removes the job although it is still marked as
  // running.
  advance(3601);
  create_job();
  ASSERT_FALSE(job_record(id).has_value());
  // The late update brings the record back with only the new key, so the earlier status, stage and
  // title read as defaults again.
  update_job(id, {{"progress_pct", 50}});
  const Json view = *job_status_view(id);
  EXPECT_EQ(view["status"], "pending");
  EXPECT_EQ(view["stage"], "");
  EXPECT_EQ(view["progress_pct"], 50);
  EXPECT_EQ(view["document_title"], "");
}

TEST_F(JobTableTest, ResultIsSharedImmutableAndPartOfTheRecord) {
  const std::string id = create_job();
  // A null pointer means that no result has been stored for this job.
  EXPECT_EQ(job_result(id), nullptr);
  const Json report = {{"summary", {{"total", 2}}}, {"points", Json::array({1, 2})}};
  update_job(id, {{"status", "done"}, {"result", report}, {"summary", "完成"}});
  std::shared_ptr<const Json> first = job_result(id);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(*first, report);
  // Compares pointers, not contents: while a result is held as a document, readers share one
  // object without copying it.
  EXPECT_EQ(job_result(id), first);

  const Json record = *job_record(id);
  EXPECT_EQ(record["result"], report);
  EXPECT_EQ(keys_of(record),
            (std::vector<std::string>{"status", "stage", "progress", "progress_pct", "created_at",
                                      "updated_at", "document_title", "result", "summary"}));

  // A later result replaces the stored one; a reader's earlier reference stays as it was.
  update_job(id, {{"result", {{"other", 1}}}});
  // The reader's pointer keeps the old document alive, and an update must never write into it.
  EXPECT_EQ(*first, report);
  EXPECT_EQ(*job_result(id), (Json{{"other", 1}}));
}

// Only the last results to arrive are held as documents; older ones are packed, and every reader
// still gets the same result and record.
TEST_F(JobTableTest, OlderResultsReadTheSameOncePacked) {
  std::vector<std::string> ids;
  std::vector<Json> results;
  for (int i = 0; i < 5; ++i) {
    ids.push_back(create_job("t" + std::to_string(i)));
    // "zeta" stands before "alpha" so that packing which sorted the keys would be noticed. The
    // non-ASCII text, the fraction and the negative number check that values survive as well.
    results.push_back(Json{{"zeta", i},
                           {"alpha", "报告 " + std::to_string(i)},
                           {"points", Json::array({1.5, -2, "x"})}});
    update_job(ids.back(), {{"status", "done"}, {"result", results.back()}, {"summary", "完成"}});
  }
  const std::shared_ptr<const Json> newest = job_result(ids[4]);
  EXPECT_EQ(job_result(ids[4]), newest);              // held: the same object again
  // Both pointers live until the comparison is over, so two documents cannot share one address by
  // reuse.
  EXPECT_NE(job_result(ids[0]), job_result(ids[0]));  // packed: a fresh document per reader
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(*job_result(ids[i]), results[i]) << i;
    // Comparing the dumped text also catches a changed key order or number format.
    EXPECT_EQ(job_result(ids[i])->dump(), results[i].dump()) << i;
    const Json record = *job_record(ids[i]);
    EXPECT_EQ(record["result"], results[i]) << i;
    EXPECT_EQ(keys_of(record),
              (std::vector<std::string>{"status", "stage", "progress", "progress_pct", "created_at",
                                        "updated_at", "document_title", "result", "summary"}))
        << i;
  }
  // A packed result that is replaced reads as the new one.
  update_job(ids[0], {{"result", {{"other", 1}}}});
  EXPECT_EQ(*job_result(ids[0]), (Json{{"other", 1}}));
}

TEST_F(JobTableTest, ANullResultStillCountsAsAResult) {
  const std::string id = create_job();
  update_job(id, {{"result", nullptr}});
  std::shared_ptr<const Json> result = job_result(id);
  // The pointer is set and the document it points to is null, which differs from having no result
  // at all.
  ASSERT_NE(result, nullptr);
  EXPECT_TRUE(result->is_null());
}

TEST_F(JobTableTest, UpdateRefusesValuesThatAreNotAnObject) {
  const std::string id = create_job();
  // An array has no keys to merge. An empty object is allowed and has none to add.
  EXPECT_THROW(update_job(id, Json::array({1, 2})), std::invalid_argument);
  EXPECT_NO_THROW(update_job(id, Json::object()));
}

TEST_F(JobTableTest, ConcurrentCreatesAndUpdatesLoseNothing) {
  // An empty clock selects the wall clock, so the threads do not depend on the fake time.
  use_table(3600, nullptr);
  constexpr int kThreads = 8;
  constexpr int kJobsEach = 50;
  // The outer vector gets its full size before the threads start and each thread appends only to
  // its own inner vector, so no lock is needed.
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while threads are starting.
    threads.emplace_back([this, t, &ids] {
      for (int i = 0; i < kJobsEach; ++i) {
        const std::string id = create_job(Json(t));
        ids[t].push_back(id);
        update_job(id, {{"current_index", i}});
        // Reads are mixed in with the writes, although this result is not used.
        job_status_view(id);
      }
    });
  }
  // The id lists may be read only after every thread has ended. All 400 jobs must then still hold
  // their own index and title.
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    for (int i = 0; i < kJobsEach; ++i) {
      const Json view = *job_status_view(ids[t][i]);
      EXPECT_EQ(view["current_index"], i);
      EXPECT_EQ(view["document_title"], t);
    }
  }
}

}  // namespace
}  // namespace ck::runtime
