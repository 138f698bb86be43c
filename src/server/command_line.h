#pragma once
// The program's command line: `audit` checks manuscripts in one go and writes a report per
// file, without the service or the window; `--help` explains it. The app itself starts only
// when no argument is given (see main).
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "audit/export.h"

namespace ck::server {

// What `corvane-kelvo audit …` was asked to do.
struct AuditCommand {
  std::vector<std::filesystem::path> files;  // absolute, in the order given
  audit::ExportFormat format = audit::ExportFormat::kJson;
  std::string extension = ".json";    // of the reports
  std::filesystem::path out_dir;      // absolute; empty with to_stdout
  bool to_stdout = false;             // `--out -`
  std::string ai_endpoint, ai_model;  // both or neither
  std::string ai_key;                 // from the environment only
  bool with_demo = false;
};

// The exit statuses of the command line.
inline constexpr int kExitAllPass = 0;
inline constexpr int kExitFindings = 1;  // a REVIEW or FAIL, a file without citations, or a
                                         // file that could not be audited
inline constexpr int kExitUsage = 2;

// The arguments after "audit", checked against the disk (files exist and have a supported
// type, the output folder can be made) before any audit starts; the message of the first
// problem otherwise. `ai_key` is the value of CORVANE_KELVO_AI_KEY, if set.
std::variant<AuditCommand, std::string> parse_audit_command(
    const std::vector<std::string>& args, const std::optional<std::string>& ai_key);

// The report path of each file: its stem and the format's extension in the output folder; a
// name that would replace one of the inputs, or a report of an earlier file of the same run,
// gets a suffix instead.
std::vector<std::filesystem::path> report_paths(const AuditCommand& command);

// The AI settings object of a run, as the page sends it; null without an endpoint.
core::Json ai_config_of(const AuditCommand& command);

// Runs the audits, one progress line per file on standard error; returns the exit status.
int run_audit_command(const AuditCommand& command);

// The help text (Chinese, with an English synopsis).
std::string usage_text();

// Every run with at least one argument: argv[1] picks the command. Returns the exit status.
int run_command_line(int argc, char** argv);

}  // namespace ck::server
