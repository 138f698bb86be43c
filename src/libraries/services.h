#pragma once
// What one run of the program shares between its routes and jobs, built once at start-up
// (tests build their own) and passed to every module that needs a part of it.
#include <utility>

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
        jobs(settings.MAX_JOB_AGE_SECONDS, std::move(clock)),
        custom_library(settings),
        runner(jobs) {}

  const runtime::Settings settings;
  runtime::JobTable jobs;
  CustomLibrary custom_library;
  // Temporary upload copies held by running jobs (CUSTOM_LIBRARY_DIR/tmp_uploads).
  runtime::HeldPaths tmp_uploads;
  // Declared last, so that its threads have ended before anything they use goes.
  runtime::JobRunner runner;
};

}  // namespace ck::libraries
