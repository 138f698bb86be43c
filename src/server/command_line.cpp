/*
 * Runs audits from the console: arguments are checked and turned into an AuditCommand, the files
 * go through the job system, and reports land in a folder or on standard output. run_command_line
 * deals with help and usage errors, parse_audit_command settles paths and options before any job
 * exists, and run_audit_command starts jobs through FileJobs and reports them in the order the
 * files were named. Progress and errors go to standard error, so that standard output carries a
 * report or the help text alone. The exit code tells a clean pass from findings and from wrong
 * usage.
 */
#include "server/command_line.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string_view>
#include <system_error>
#include <thread>

#include "audit/document_jobs.h"
#include "audit/messages.h"
#include "core/paths.h"
#include "core/unicode.h"
#include "libraries/zotero.h"
#include "server/command_line_messages.h"
#include "server/startup.h"

namespace ck::server {

namespace fs = std::filesystem;
using core::Json;

namespace {

constexpr const char* kAiKeyVariable = "CORVANE_KELVO_AI_KEY";

// Flushed at once, so that progress shows while later files are still being audited.
void write_stderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

void print_progress(const std::string& line) { write_stderr(line + "\n"); }

int usage_error(const std::string& what) {
  write_stderr(std::string(messages::kCliErrorHead) + what + "\n" + messages::kCliUsage +
               messages::kCliHelpHint);
  return kExitUsage;
}

bool is_help(std::string_view arg) { return arg == "-h" || arg == "--help"; }

// The extension is lower-cased first, so "PAPER.PDF" is accepted like "paper.pdf".
bool supported_kind(const fs::path& file) {
  static const std::set<std::string> kKinds{".pdf", ".docx", ".txt", ".md", ".json"};
  return kKinds.contains(core::to_lower(core::file_extension(file.filename().string())));
}

std::string extension_of(audit::ExportFormat format) {
  switch (format) {
    case audit::ExportFormat::kJson:
      return ".json";
    case audit::ExportFormat::kCsv:
      return ".csv";
    case audit::ExportFormat::kMarkdown:
      return ".md";
    case audit::ExportFormat::kHtml:
      return ".html";
  }
  return ".json";
}

// The problem with a named input, or nothing when it can be handed to a job.
std::optional<std::string> input_problem(const fs::path& file, const std::string& as_given) {
  std::error_code ec;
  // The error_code form reports a missing file through the status instead of throwing. Links are
  // followed, so a link to a PDF counts as a regular file.
  const fs::file_status status = fs::status(file, ec);
  if (!fs::exists(status)) return messages::kCliFileMissing + as_given;
  if (fs::is_directory(status)) {
    // Trailing slashes go because the message repeats the folder name with more text after it:
    // "docs/" is shown as "docs". A lone "/" stays.
    std::string folder = as_given;
    while (folder.size() > 1 && folder.ends_with('/')) folder.pop_back();
    return folder + messages::kCliFolderHead + folder + messages::kCliFolderTail;
  }
  if (!fs::is_regular_file(status)) return messages::kCliNotAFile + as_given;
  if (!supported_kind(file))
    return messages::kCliBadTypeHead + as_given + messages::kCliBadTypeTail;
  return std::nullopt;
}

// A path that names the same file as `path` would, existing or not, for comparisons.
fs::path comparable(const fs::path& path) {
  // Links in the part of the path that exists are resolved and the rest is appended as it stands.
  // When that fails, the comparison falls back on the spelling with "." and ".." removed.
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(path, ec);
  return ec ? path.lexically_normal() : canonical;
}

}  // namespace

// Returns a ready command or the text of the first problem found. Options are collected as plain
// texts first and judged after the loop, so their order among the file names does not matter; an
// option given twice keeps its last value. The output folder is created here, as the last step, so
// that a rejected command leaves no folder behind and an unusable folder shows up before any audit
// has run.
std::variant<AuditCommand, std::string> parse_audit_command(
    const std::vector<std::string>& args, const std::optional<std::string>& ai_key) {
  AuditCommand command;
  std::vector<std::string> names;
  std::optional<std::string> format_name, out, endpoint, model;
  bool only_files = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" is a file name here, not standard input. After "--" even names that begin with a
    // dash are files.
    if (only_files || arg == "-" || !arg.starts_with("-")) {
      names.push_back(arg);
      continue;
    }
    if (arg == "--") {
      only_files = true;
      continue;
    }
    if (arg == "--with-demo") {
      command.with_demo = true;
      continue;
    }
    // "--name value" or "--name=value".
    const std::size_t equals = arg.find('=');
    // Without "=" the position is npos and substr returns the whole argument. The first "="
    // splits, so "--out=a=b" names the folder "a=b".
    const std::string name = arg.substr(0, equals);
    std::optional<std::string>* target = name == "--format"        ? &format_name
                                         : name == "--out"         ? &out
                                         : name == "--ai-endpoint" ? &endpoint
                                         : name == "--ai-model"    ? &model
                                                                   : nullptr;
    if (target == nullptr) {
      // Whatever follows the name stays unshown: it may be a key typed where it does not belong.
      if (name.find("key") != std::string::npos) return std::string(messages::kCliKeyNotAnArgument);
      return messages::kCliUnknownOption + name;
    }
    // The separate form takes the next argument whatever it looks like, which is what lets "--out
    // -" through as a value.
    if (equals != std::string::npos) {
      *target = arg.substr(equals + 1);
    } else if (i + 1 < args.size()) {
      *target = args[++i];
    } else {
      return messages::kCliMissingValue + name;
    }
    // Catches "--out=" as well as an empty text passed as the next argument.
    if ((*target)->empty()) return messages::kCliMissingValue + name;
  }

  if (format_name) {
    std::optional<audit::ExportFormat> format =
        audit::export_format_of(core::to_lower(*format_name));
    if (!format) return messages::kCliBadFormatHead + *format_name + messages::kCliBadFormatTail;
    command.format = *format;
  }
  command.extension = extension_of(command.format);
  // The endpoint and the model are given together or not at all; one alone is refused.
  if (endpoint.has_value() != model.has_value()) return std::string(messages::kCliAiPair);
  if (endpoint) {
    // A key of nothing but white space counts as no key, and the key is stored without the white
    // space around it.
    if (!ai_key || core::strip(*ai_key).empty()) return std::string(messages::kCliAiNoKey);
    command.ai_endpoint = *endpoint;
    command.ai_model = *model;
    command.ai_key = core::strip(*ai_key);
  }
  if (names.empty()) return std::string(messages::kCliNoFiles);

  for (const std::string& name : names) {
    // Made absolute while the caller's working folder still applies, so a later change of folder
    // cannot make the name point elsewhere. Messages keep the name as it was typed.
    const fs::path file = fs::absolute(name == "-" ? fs::path("./-") : fs::path(name));
    if (std::optional<std::string> problem = input_problem(file, name)) return *problem;
    command.files.push_back(file.lexically_normal());
  }

  // An --out that was not given compares unequal to "-". With standard output chosen, the function
  // returns before out_dir is set or any folder is made.
  command.to_stdout = out == "-";
  if (command.to_stdout) {
    if (command.files.size() > 1) return std::string(messages::kCliStdoutOneFile);
    return command;
  }
  command.out_dir = fs::absolute(out ? fs::path(*out) : fs::current_path()).lexically_normal();
  std::error_code ec;
  if (fs::exists(command.out_dir, ec) && !fs::is_directory(command.out_dir, ec))
    return messages::kCliOutNotFolder + *out;
  // A folder that already exists is no error, and missing parents are created too.
  fs::create_directories(command.out_dir, ec);
  if (ec) return messages::kCliOutUnusable + command.out_dir.string() + "：" + ec.message();
  return command;
}

// Gives one path per input, in the order of command.files, which run_audit_command relies on when
// it indexes by file. No path names an input or repeats another report. For two files with the
// stem x and the extension .md the names are x.md and x-2.md; if x.md in the output folder is
// itself an input, its report becomes x.report.md. Other files already in the folder do not count
// as taken, so they are replaced.
std::vector<fs::path> report_paths(const AuditCommand& command) {
  std::set<fs::path> inputs, reports;
  for (const fs::path& file : command.files) inputs.insert(comparable(file));
  auto taken = [&](const fs::path& path) {
    const fs::path key = comparable(path);
    return inputs.contains(key) || reports.contains(key);
  };
  std::vector<fs::path> paths;
  for (const fs::path& file : command.files) {
    const std::string stem = audit::path_stem(file.string());
    fs::path path = command.out_dir / (stem + command.extension);
    if (inputs.contains(comparable(path)))
      path = command.out_dir / (stem + ".report" + command.extension);
    // Numbering starts at 2 because the unnumbered name stands for the first. It goes back to the
    // bare stem, so a taken x.report.md is followed by x-2.md.
    for (int n = 2; taken(path); ++n)
      path = command.out_dir / (stem + "-" + std::to_string(n) + command.extension);
    reports.insert(comparable(path));
    paths.push_back(std::move(path));
  }
  return paths;
}

// Null stands for a run without AI review; parse_audit_command sets endpoint, model and key
// together, so testing the endpoint is enough.
Json ai_config_of(const AuditCommand& command) {
  if (command.ai_endpoint.empty()) return nullptr;
  return Json{{"enabled", true},
              {"provider", "custom"},
              {"api_key", command.ai_key},
              {"endpoint", command.ai_endpoint},
              {"model", command.ai_model}};
}

namespace {

// Sums the verdict counts of reports. run_audit_command keeps one for the whole run and a fresh
// one per file.
struct Tally {
  long long green = 0, yellow = 0, red = 0, total = 0;

  void add(const Json& summary) {
    auto count = [&summary](const char* key) {
      // operator[] on a constant document requires the key to exist, hence the test before it. A
      // missing or non-integer count adds 0.
      const Json& value = summary.is_object() && summary.contains(key) ? summary[key] : Json(0);
      return value.is_number_integer() ? value.get<long long>() : 0LL;
    };
    green += count("green");
    yellow += count("yellow");
    red += count("red");
    total += count("total");
  }
  std::string counts() const {
    return std::to_string(total) + " " + messages::kCliCitationsHead + "PASS " +
           std::to_string(green) + " · REVIEW " + std::to_string(yellow) + " · FAIL " +
           std::to_string(red);
  }
};

// The reason a failed job gives, without the wording meant for a file dropped on the window.
std::string job_error_text(const Json& status) {
  const Json& value = status.contains("error") ? status["error"] : Json(nullptr);
  std::string error = value.is_string() ? value.get<std::string>() : "";
  const std::string_view prefix = audit::messages::kDropErrorPrefix;
  // The prefix is dropped only where it stands at the start; a text that is empty afterwards gives
  // the general "no report" message.
  if (error.starts_with(prefix)) error.erase(0, prefix.size());
  return error.empty() ? std::string(messages::kCliNoReport) : error;
}

// The AI review's failure, when the run asked for one and it did not complete.
std::string ai_note(const Json& report) {
  const Json& review = report.contains("ai_review") ? report["ai_review"] : Json(nullptr);
  // A review that is absent or has any status other than "error" adds nothing to the file's line.
  if (!review.is_object() || review.value("status", std::string()) != "error") return "";
  return messages::kCliAiHead + review.value("message", std::string());
}

// Whether the audit had no demo or custom PDF to look in; Zotero is asked apart, once.
bool no_library_pdfs(const Json& report) {
  const Json& stats = report.contains("library_stats") ? report["library_stats"] : Json(nullptr);
  // The default of -1 keeps a report without this figure from being taken for one with empty
  // libraries.
  return stats.is_object() && stats.value("total_count", -1) == 0;
}

bool zotero_found() {
  const Json status = libraries::detect_zotero();
  return status.is_object() && status.value("found", false);
}

// Runs the jobs of the files, as many at once as there are cores (at least two, so that one
// file's reading overlaps another's audit), a bounded way ahead of the file reported next; a
// slow file does not hold the others back. Waits go through the job table.
class FileJobs {
 public:
  // The jobs, the table and the file list are held by reference and must outlive this object.
  FileJobs(audit::DocumentJobs& jobs, const runtime::JobTable& table,
           const std::vector<fs::path>& files, Json ai_config)
      : jobs_(jobs), table_(table), files_(files), ai_config_(std::move(ai_config)) {
    // hardware_concurrency may return 0 when the count is unknown; the clamp turns that into 2 and
    // stops at 8 on larger machines.
    const unsigned cores = std::thread::hardware_concurrency();
    running_limit_ = std::clamp<std::size_t>(cores, 2, 8);
  }

  // The job of file i (asked for in order) once it has ended: its id and final status view.
  std::pair<std::string, Json> wait(std::size_t i) {
    for (;;) {
      // Makes sure ids_[i] exists: when file i has not been started, no unreported job is running,
      // so none of the limits can hold it back. Called on every turn, it also fills places freed
      // by jobs that ended meanwhile.
      start_more(i);
      if (std::optional<Json> status = ended(ids_[i])) return {ids_[i], *status};
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

 private:
  // The final status view of an ended job; nothing while it runs.
  std::optional<Json> ended(const std::string& id) const {
    std::optional<Json> status = table_.job_status_view(id);
    // A job whose record is gone counts as failed; otherwise wait would poll for it forever.
    if (!status) return Json{{"status", "error"}};
    const std::string state = status->value("status", std::string());
    if (state == "done" || state == "error") return status;
    return std::nullopt;
  }

  void start_more(std::size_t first_unreported) {
    std::size_t running = 0;
    // Files before first_unreported have already ended, so counting begins there. Jobs that ended
    // early but are not yet reported no longer take up a running place.
    for (std::size_t k = first_unreported; k < ids_.size(); ++k) running += !ended(ids_[k]);
    // Reports wait for their file's turn; their insights must not be dropped meanwhile.
    constexpr std::size_t kMostAhead = 64;
    // The last condition limits how far starting runs ahead: while file 0 is unreported, indexes 0
    // to 63 may be started and 64 has to wait.
    while (ids_.size() < files_.size() && running < running_limit_ &&
           ids_.size() - first_unreported < kMostAhead) {
      // The number of ids so far is also the index of the next file, which keeps ids_[k] matched
      // to files_[k].
      ids_.push_back(jobs_.start_local_file_job(files_[ids_.size()].string(), ai_config_));
      ++running;
    }
  }

  audit::DocumentJobs& jobs_;
  const runtime::JobTable& table_;
  const std::vector<fs::path>& files_;
  const Json ai_config_;
  std::size_t running_limit_ = 2;
  std::vector<std::string> ids_;  // of the files started, in order
};

}  // namespace

// Audits the files, writes their reports and prints one line per file and a closing summary. A
// file that fails is noted and the loop goes on, so one bad document does not cost the others
// their reports.
int run_audit_command(const AuditCommand& command) {
  std::optional<runtime::Settings> settings = enter_resource_folder();
  if (!settings) return kExitFindings;
  // Declared before jobs and file_jobs, which refer to it, so it is destroyed after them.
  ProgramServices program(std::move(*settings));
  // Only this run's own workspace: the app's choice for drops is not touched.
  program.workspace.drop_use_demo_library = command.with_demo;
  audit::DocumentJobs jobs(program.services, nullptr, audit::audit_options_for(&program.workspace));
  const std::vector<fs::path> reports =
      command.to_stdout ? std::vector<fs::path>(command.files.size()) : report_paths(command);

  const std::size_t total = command.files.size();
  FileJobs file_jobs(jobs, program.services.jobs, command.files, ai_config_of(command));

  Tally tally;
  std::size_t audited = 0, written = 0;
  bool findings = false;
  bool empty_libraries = false;
  for (std::size_t i = 0; i < total; ++i) {
    const auto [job_id, status] = file_jobs.wait(i);
    std::string line = "[" + std::to_string(i + 1) + "/" + std::to_string(total) + "] " +
                       command.files[i].filename().string() + ": ";
    // The shared pointer keeps the report usable for the rest of this turn, even if the job table
    // drops the job.
    const std::shared_ptr<const Json> report = program.services.jobs.job_result(job_id);
    // A job marked done without a result is treated as failed too, so the code below can rely on a
    // report.
    if (status.value("status", std::string()) != "done" || !report) {
      line += messages::kCliFailedHead + job_error_text(status);
      findings = true;
      print_progress(line);
      continue;
    }
    ++audited;
    Tally file;
    file.add((*report)["summary"]);
    tally.add((*report)["summary"]);
    line += file.total == 0 ? std::string(messages::kCliNoCitations) : file.counts();
    // Anything short of all green is a finding, and so is a document without citations: 0 of 0
    // must not pass as clean.
    findings |= file.total == 0 || file.green != file.total;
    line += ai_note(*report);
    empty_libraries |= no_library_pdfs(*report);

    std::optional<std::shared_ptr<const audit::JobInsights>> insights =
        program.workspace.insights.wait(job_id);
    // An empty optional and a null pointer both mean no insights; the report is then rendered with
    // null in their place.
    const Json insights_json = insights && *insights ? (*insights)->insights : Json(nullptr);
    const audit::ExportFile rendered = audit::render_export(command.format, *report, insights_json);
    try {
      if (command.to_stdout) {
        // The flush is checked as well, because buffered output may fail only when it reaches the
        // pipe or disk.
        if (std::fwrite(rendered.body.data(), 1, rendered.body.size(), stdout) !=
                rendered.body.size() ||
            std::fflush(stdout) != 0)
          throw std::system_error(errno, std::generic_category(), "stdout");
      } else {
        core::write_file_atomic(reports[i], rendered.body);
      }
      // Reached only after a successful write; the closing line uses the count to tell whether any
      // report came out. A failed write still leaves the file counted as audited.
      ++written;
    } catch (const std::exception& failure) {
      line += messages::kCliWriteFailed + std::string(failure.what());
      findings = true;
    }
    print_progress(line);
  }

  // Zotero is looked for only when some audit had no PDFs of its own to search, and after the
  // loop, so at most once per run.
  if (empty_libraries && !zotero_found()) print_progress(messages::kCliEmptyLibraries);
  std::string done = messages::kCliDoneHead + std::to_string(total) + messages::kCliDocuments +
                     std::to_string(audited) + messages::kCliAudited +
                     std::to_string(total - audited) + messages::kCliNotAudited + tally.counts();
  if (written == 0) {
    done += messages::kCliNoReportsWritten;
  } else if (command.to_stdout) {
    done += messages::kCliReportsOnStdout;
  } else {
    done += messages::kCliReportsIn + command.out_dir.string();
  }
  print_progress(done);
  // Failed audits, failed writes, missing citations and verdicts other than green all lead to the
  // same exit code.
  return findings ? kExitFindings : kExitAllPass;
}

std::string usage_text() { return std::string(messages::kCliUsage) + messages::kCliHelpBody; }

int run_command_line(int argc, char** argv) {
  // A console pipe that has gone away must fail a write, not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error(messages::kCliNoFiles);
  if (is_help(args[0])) {
    const std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitAllPass;
  }
  if (args[0] != "audit") return usage_error(messages::kCliUnknownCommand + args[0]);
  args.erase(args.begin());
  // Help is looked for only before "--", so a file called "-h" can still be named after it.
  // Without "--" the search covers all arguments.
  const auto options_end = std::find(args.begin(), args.end(), "--");
  if (std::any_of(args.begin(), options_end, [](const std::string& a) { return is_help(a); })) {
    const std::string text = usage_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return kExitAllPass;
  }
  // getenv gives null for an unset variable, which is passed on as no key; that matters only when
  // an AI endpoint was asked for.
  const char* key = std::getenv(kAiKeyVariable);
  std::variant<AuditCommand, std::string> parsed =
      parse_audit_command(args, key ? std::optional<std::string>(key) : std::nullopt);
  if (const std::string* problem = std::get_if<std::string>(&parsed)) return usage_error(*problem);
  return run_audit_command(std::get<AuditCommand>(parsed));
}

}  // namespace ck::server
