#pragma once
// Driving the custom library of a running program over HTTP and checking what it left on disk.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/json_style.h"
#include "support/blackbox.h"

namespace ck::test {

struct UploadFile {
  std::string name;
  std::string bytes;
};

// The body of POST /api/library/add for these files.
std::string library_add_body(const std::vector<UploadFile>& files);

// The response body as JSON; null when the response is incomplete or its body is not JSON.
core::Json json_of(const HttpResponse& response);

// POSTs the body and returns the answer's job_id, or "" when there is none.
std::string start_job(int port, const std::string& target, const std::string& body,
                      const HeaderList& extra_headers = {});

// Polls the job's status view until its status is "done" or "error"; nothing when it did not
// end within the limit.
std::optional<core::Json> wait_for_job_over_http(int port, const std::string& job_id,
                                                 std::chrono::milliseconds limit);

// GET /api/results/<job_id> as JSON (null when there is none).
core::Json job_result_over_http(int port, const std::string& job_id);

// The library folder of an installed program's copy and its index file.
std::filesystem::path custom_library_dir(const std::filesystem::path& app_dir);
std::filesystem::path custom_index_file(const std::filesystem::path& app_dir);

// Whether the text is a whole index document: an object with version, created_at,
// updated_at and a list of entries, each an object with a 64-digit sha256, text names and as
// many pages as its page_count says.
::testing::AssertionResult is_index_document(const std::string& text);

struct StoredCopyCheck {
  std::vector<std::string> missing;   // manual entries whose stored copy is absent or altered
  std::vector<std::string> orphaned;  // files in pdfs/ that no entry names
};

// Compares the manual entries of the index with the files of the library's pdfs/ folder.
StoredCopyCheck check_stored_copies(const std::filesystem::path& library_dir,
                                    const core::Json& index);

}  // namespace ck::test
