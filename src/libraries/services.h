#pragma once
// What one run of the program shares between its routes and jobs, built once at start-up
// (tests build their own) and passed to every module that needs a part of it.
#include <filesystem>
#include <functional>
#include <utility>
#include <vector>

#include "libraries/custom_index.h"
#include "runtime/held_paths.h"
#include "runtime/job_runner.h"
#include "runtime/job_table.h"
#include "runtime/settings.h"

namespace ck::libraries {

struct Services {
  // An empty clock is the wall clock.
  explicit Services(runtime::Settings s, runtime::Clock clock = nullptr)
      : settings(std::move(s)),
        jobs(settings.MAX_JOB_AGE_SECONDS, std::move(clock), settings.APP_DIR),
        custom_library(settings),
        runner(jobs) {}

  const runtime::Settings settings;
  runtime::JobTable jobs;
  CustomLibrary custom_library;
  // Temporary upload copies held by running jobs (CUSTOM_LIBRARY_DIR/tmp_uploads).
  runtime::HeldPaths tmp_uploads;
  // Filled in at start-up by the layers above; empty, nothing happens.
  // A PDF's title, authors, year and DOI read from its content (library add with
  // "detect_metadata"): {"title", "authors", "year", "doi", "has_text"}.
  std::function<core::Json(const std::filesystem::path& pdf)> read_pdf_metadata;
  // Called after a library add saved the index and reported its job done, outside the library
  // lock, with the entries it added or refreshed.
  std::function<void(const std::vector<core::Json>& entries)> library_saved;
  // Declared last, so that its threads have ended before anything they use goes.
  runtime::JobRunner runner;
};

}  // namespace ck::libraries
