// The export route over sources made in code: where the report comes from (a job, a saved
// report, neither), when the insights are read, and the file name it offers.
#include "audit/export_routes.h"

#include <gtest/gtest.h>

#include <map>

namespace ck::audit {
namespace {

// The id is stored as audit_id, from which the offered file name is built: "CR-1" gives
// "CR-1.json".
Json report_with_id(const std::string& id) {
  return Json{{"audit_id", id},
              {"document_title", "T"},
              {"summary", {{"total", 0}}},
              {"reference_points", Json::array()}};
}

class ExportRoutesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ExportSources sources;
    // Reads results_ when the route asks, so a test can fill the map after SetUp; an unknown id
    // gives null, and the route then turns to saved_report.
    sources.result_of = [this](const std::string& id) -> std::shared_ptr<const Json> {
      auto it = results_.find(id);
      return it == results_.end() ? nullptr : std::make_shared<const Json>(it->second);
    };
    // Counts its calls so that a test can tell whether a refused request got as far as the
    // insights.
    sources.insights_of = [this](const std::string& id) {
      ++insights_reads_;
      return id == "job" ? Json{{"job_id", id}} : Json(nullptr);
    };
    sources.saved_report = [](const std::string& id) -> std::optional<std::pair<Json, Json>> {
      if (id != "saved") return std::nullopt;
      return std::pair<Json, Json>(report_with_id("CR-saved"), Json{{"kept", true}});
    };
    register_export_routes(router_, std::move(sources));
  }

  core::Response get(const std::string& id, const std::string& query) {
    core::Request request;
    request.method = "GET";
    request.path = "/api/export/" + id;
    request.query = query;
    const core::RouteHandler* handler = router_.find("GET", request.path);
    EXPECT_NE(handler, nullptr);
    return core::call_route(*handler, request);
  }

  static std::string disposition(const core::Response& response) {
    for (const auto& [name, value] : response.headers) {
      if (name == "Content-Disposition") return value;
    }
    // An absent header gives "", so the comparison in the test fails with a readable difference.
    return "";
  }

  core::Router router_;
  std::map<std::string, Json> results_;
  int insights_reads_ = 0;
};

TEST_F(ExportRoutesTest, ReportsComeFromTheJobElseFromASavedReport) {
  results_["job"] = report_with_id("CR-1");
  // The job's whole record, as some callers hand it over.
  results_["record"] = Json{{"result", report_with_id("CR-2")}, {"summary", "0 条"}};
  // A job whose result is not a report: the route answers 404, just as it does for an unknown id.
  results_["library-job"] = Json{{"added", 1}};

  const core::Response job = get("job", "format=json");
  ASSERT_EQ(job.status, 200);
  Json expected = report_with_id("CR-1");
  expected["insights"] = Json{{"job_id", "job"}};
  EXPECT_EQ(core::parse_json(job.body), expected);
  EXPECT_EQ(disposition(job), "attachment; filename=\"CR-1.json\"");

  // With no format in the query the body is still JSON, and the report is taken out from under
  // "result".
  EXPECT_EQ(core::parse_json(get("record", "").body)["audit_id"], "CR-2");

  const core::Response saved = get("saved", "format=json");
  ASSERT_EQ(saved.status, 200);
  EXPECT_EQ(core::parse_json(saved.body)["insights"], (Json{{"kept", true}}));

  for (const char* id : {"library-job", "missing"}) {
    const core::Response none = get(id, "format=csv");
    EXPECT_EQ(none.status, 404) << id;
    EXPECT_EQ(none.body, core::Response::json_error(404, "results not found").body);
  }
}

TEST_F(ExportRoutesTest, ABadFormatIsRefusedBeforeTheInsightsAreAwaited) {
  results_["job"] = report_with_id("CR-1");
  // "format=" is refused although a query without any format is accepted, and "Csv" is refused
  // because the names are case-sensitive.
  for (const char* query : {"format=", "format=xlsx", "format=Csv"}) {
    const core::Response refused = get("job", query);
    EXPECT_EQ(refused.status, 400) << query;
  }
  EXPECT_EQ(insights_reads_, 0);
  EXPECT_EQ(get("job", "format=md").status, 200);
  EXPECT_EQ(insights_reads_, 1);
}

TEST_F(ExportRoutesTest, ANonAsciiNameIsAlsoOfferedInUtf8) {
  results_["job"] = report_with_id("CR-审验 1");
  const core::Response file = get("job", "format=csv");
  ASSERT_EQ(file.status, 200);
  // Each of the six UTF-8 bytes of the two Chinese characters, and the space, becomes an
  // underscore, seven in all; filename* keeps the same bytes percent-encoded, with the space as
  // %20.
  EXPECT_EQ(disposition(file),
            "attachment; filename=\"CR-_______1.csv\"; "
            "filename*=UTF-8''CR-%E5%AE%A1%E9%AA%8C%201.csv");
}

}  // namespace
}  // namespace ck::audit
