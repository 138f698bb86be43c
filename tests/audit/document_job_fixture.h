#pragma once
// Services in temporary folders, document jobs whose pipeline is a stand-in that records what
// the jobs hand over, and manuscripts whose citations the extractor finds.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "audit/document_jobs.h"
#include "runtime/job_runner.h"
#include "runtime/job_table.h"
#include "support/custom_library_fixture.h"

namespace ck::audit {

using core::Json;

// One hand-over to the pipeline, with the job record as it was at that moment.
struct PipelineCall {
  Json points;
  std::string job_id;
  Json title;
  int progress_start = 0;
  Json ai_config;
  Json record_at_call;
  std::vector<std::string> tmp_files_at_call;  // names in the temporary upload folder
};

class DocumentJobTest : public ck::test::CustomLibraryTest {
 protected:
  void SetUp() override {
    CustomLibraryTest::SetUp();
    saved_home_ = getenv("HOME") ? getenv("HOME") : "";
    setenv("HOME", app_.parent_path().c_str(), 1);  // no real Zotero library reaches the tests
  }

  void TearDown() override {
    setenv("HOME", saved_home_.c_str(), 1);
    CustomLibraryTest::TearDown();
  }

  // Runs the real audit pipeline instead of the stand-in.
  void use_real_pipeline() { real_pipeline_ = true; }

  // What the jobs hand their points to: the stand-in unless use_real_pipeline was called.
  PipelineRunner pipeline() {
    if (real_pipeline_) return nullptr;
    return [this](runtime::JobContext& job, const Json& points, const Json& title,
                  int progress_start, const Json& ai_config) {
      return stand_in(job, points, title, progress_start, ai_config);
    };
  }
  DocumentJobs document_jobs() { return DocumentJobs(services(), pipeline()); }

  void run_uploaded_pdf_analysis(const Json& file_info, const std::string& job_id,
                                 const Json& title = "", const Json& ai_config = nullptr) {
    document_jobs().run_uploaded_pdf_analysis(file_info, job_id, title, ai_config);
  }
  void run_uploaded_docx_analysis(const Json& file_info, const std::string& job_id,
                                  const Json& title = "", const Json& ai_config = nullptr) {
    document_jobs().run_uploaded_docx_analysis(file_info, job_id, title, ai_config);
  }
  std::string start_local_file_job(const std::string& path) {
    return document_jobs().start_local_file_job(path);
  }

  Json stand_in(runtime::JobContext& job, const Json& points, const Json& title, int progress_start,
                const Json& ai_config) {
    const std::string& job_id = job.job_id;
    PipelineCall call{points,         job_id,    title,
                      progress_start, ai_config, jobs().job_record(job_id).value_or(Json()),
                      tmp_files()};
    std::unique_lock<std::mutex> lock(mutex_);
    calls_.push_back(call);
    changed_.notify_all();
    // Optionally hold every job here until `hold_until` of them have arrived.
    changed_.wait(lock, [&] { return calls_.size() >= hold_until_; });
    if (!pipeline_failure_.empty()) throw std::runtime_error(pipeline_failure_);
    Json done = {
        {"status", "done"}, {"stage", "done"}, {"progress_pct", 100}, {"result", {{"ok", true}}}};
    job.update(done);
    return done["result"];
  }

  std::vector<std::string> tmp_files() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(tmp_upload_dir(settings()), ec)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // The only hand-over recorded for the job; fails the test when there is none.
  PipelineCall call_for(const std::string& job_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PipelineCall& c : calls_) {
      if (c.job_id == job_id) return c;
    }
    ADD_FAILURE() << "the pipeline was not called for job " << job_id;
    return {};
  }

  bool pipeline_called(const std::string& job_id) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const PipelineCall& c : calls_) {
      if (c.job_id == job_id) return true;
    }
    return false;
  }

  void hold_pipeline_until(std::size_t n) {
    std::lock_guard<std::mutex> lock(mutex_);
    hold_until_ = n;
  }
  void fail_pipeline_with(const std::string& message) {
    std::lock_guard<std::mutex> lock(mutex_);
    pipeline_failure_ = message;
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<PipelineCall> calls_;
  std::size_t hold_until_ = 0;
  std::string pipeline_failure_;
  std::string saved_home_;
  bool real_pipeline_ = false;
};

// A manuscript with one author-year and its reference list.
inline std::string manuscript_text() {
  return "Introduction\n"
         "Prior work (Smith, 2020) established the method.\n"
         "\n"
         "References\n"
         "Smith, J. (2020). A study of methods. Journal of Tests, 1(2), 3-4.\n";
}

inline std::string text_without_citations() {
  return "A short note with no citations at all.\nJust two lines.\n";
}

inline const char* no_citations_help() {
  return "（支持 Author-Year、[1] 或 1) 数字编号制；建议保留文末 References 列表）";
}

}  // namespace ck::audit
