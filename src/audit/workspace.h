#pragma once
// What the audit adds to the services of one run of the program: the passage index kept beside
// the library, the insights of finished audits, the saved reports, and the interface's choice
// for dropped files.
// Built once at start-up after the services (tests build their own).
#include <atomic>

#include "audit/insights.h"
#include "audit/saved_reports.h"
#include "evidence/evidence_library.h"
#include "libraries/services.h"
#include "runtime/settings.h"

namespace ck::audit {

struct Workspace {
  explicit Workspace(const runtime::Settings& s)
      : evidence({s.DEMO_PDF_DIR, s.CUSTOM_LIBRARY_DIR, s.CUSTOM_PDF_DIR, s.CUSTOM_INDEX_PATH}),
        insights(256, s.APP_DIR),
        saved_reports(runtime::saved_reports_dir(s)) {}

  evidence::EvidenceLibrary evidence;
  InsightsStore insights;
  // Every finished audit with its insights, kept across runs of the program.
  SavedReports saved_reports;
  // Whether a file dropped onto the window is checked against the demo library too; the page
  // sets it (POST /api/preferences). Until it does, drops behave as they always have.
  std::atomic<bool> drop_use_demo_library{true};
};

// Lets the library jobs read metadata from PDFs and keep the passage index current.
void connect_workspace(libraries::Services& services, Workspace& workspace);

// What the PDF metadata reader found, as the library add records it.
core::Json detected_metadata_json(const std::filesystem::path& pdf);

}  // namespace ck::audit
