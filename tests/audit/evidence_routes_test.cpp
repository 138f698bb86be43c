// Which PDF a job and point choose for the evidence viewer and the desktop window's "open in the
// system's viewer": only a finished job's own documents, still on disk, never a path.
#include "audit/evidence_routes.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/hashing.h"

namespace ck::audit {
namespace {

namespace fs = std::filesystem;
using core::Json;

class EvidencePdfPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ck-evidence-" + core::uuid4_hex());
    fs::create_directories(dir_);
    for (const char* name : {"a0.pdf", "a1-first.pdf", "a1-second.pdf", "b0.pdf", "gone.pdf"}) {
      std::ofstream(dir_ / name) << "%PDF-1.4";
    }
    // Job "a": point 0 names one PDF, point 1 two; job "b" one; job "unfinished" has insights
    // but no result; the file of job "c" was deleted since its audit.
    publish("a", {{doc("a0.pdf")}, {doc("a1-first.pdf"), doc("a1-second.pdf")}});
    publish("b", {{doc("b0.pdf")}});
    publish("unfinished", {{doc("a0.pdf")}});
    publish("c", {{doc("gone.pdf")}});
    fs::remove(dir_ / "gone.pdf");
    finished_ = {"a", "b", "c"};
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  ServedDocument doc(const std::string& name) const {
    return ServedDocument{"custom", name, dir_ / name};
  }
  void publish(const std::string& job, ServedDocuments documents) {
    Json points = Json::array();
    for (std::size_t i = 0; i < documents.size(); ++i) points.push_back(Json::object());
    store_.expect(job);
    store_.publish(job,
                   JobInsights{Json{{"job_id", job}, {"points", points}}, std::move(documents)});
  }
  ResultLookup lookup() const {
    return [this](const std::string& job) -> std::shared_ptr<const Json> {
      return finished_.count(job) ? std::make_shared<const Json>(Json::object()) : nullptr;
    };
  }

  fs::path dir_;
  InsightsStore store_;
  std::set<std::string> finished_;
};

TEST_F(EvidencePdfPathTest, OnlyTheJobsOwnDocumentsResolve) {
  struct Case {
    std::string job;
    long long point;
    std::optional<std::string> file;
    std::string expected;  // the file name under the fixture's folder; "" for nothing
  };
  const std::vector<Case> cases = {
      {"a", 0, std::nullopt, "a0.pdf"},
      {"a", 1, std::nullopt, "a1-first.pdf"},  // the first the point names
      {"a", 1, "a1-second.pdf", "a1-second.pdf"},
      {"b", 0, std::nullopt, "b0.pdf"},
      {"nobody", 0, std::nullopt, ""},           // unknown job
      {"unfinished", 0, std::nullopt, ""},       // no result yet
      {"a", 2, std::nullopt, ""},                // no such point
      {"a", -1, std::nullopt, ""},               // negative point
      {"b", 0, "a0.pdf", ""},                    // another job's document
      {"a", 0, "b0.pdf", ""},                    // another job's document
      {"a", 0, "a1-first.pdf", ""},              // another point's document
      {"a", 0, (dir_ / "a0.pdf").string(), ""},  // a path, not a shown name
      {"a", 0, "../a0.pdf", ""},                 // path-like
      {"a", 0, "/etc/passwd", ""},               // path-like
      {"../a", 0, std::nullopt, ""},             // path-like job
      {"c", 0, std::nullopt, ""},                // deleted since the audit
      {"", 0, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.job + " / " + std::to_string(c.point) + " / " + c.file.value_or("(none)"));
    const std::optional<fs::path> found =
        evidence_pdf_path(store_, lookup(), c.job, c.point, c.file);
    if (c.expected.empty()) {
      EXPECT_FALSE(found) << *found;
    } else {
      ASSERT_TRUE(found);
      EXPECT_EQ(*found, dir_ / c.expected);
    }
  }
}

}  // namespace
}  // namespace ck::audit
