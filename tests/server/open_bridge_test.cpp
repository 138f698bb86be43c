// The window's "open in the system's viewer" bridge against a fake window whose launcher only
// records what it was asked to open.
#include "server/open_bridge.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ck::server {
namespace {

using core::Json;

// Stands in for the shell's window. Message handlers are kept by channel name so a test can send a
// message itself, while scripts and launched paths pile up in call order for later comparison.
class FakeWindow : public ShellWindow {
 public:
  void on_page_loaded(std::function<void()>) override {}
  std::shared_ptr<PageElement> find_element(const std::string&) override { return nullptr; }
  void evaluate_script(const std::string& script) override { scripts.push_back(script); }
  void add_message_handler(const std::string& name, MessageHandler handler) override {
    channels[name] = std::move(handler);
  }
  // Calls done before returning, so the answer to the page is already in scripts when
  // on_open_message comes back. An empty launch_error means the launch worked; other text is
  // passed on as the launcher's failure message.
  void open_with_default_app(const std::string& path, LaunchDone done) override {
    launched.push_back(path);
    done(launch_error);
  }

  std::map<std::string, MessageHandler> channels;
  std::vector<std::string> scripts;
  std::vector<std::string> launched;
  std::string launch_error;
};

// What the evidence route would serve: job "j1", point 0 names "smith.pdf" and "lee.pdf".
struct FakeResolver {
  std::vector<std::string> asked;
  // The returned function captures this, so the FakeResolver must outlive the bridge call that
  // uses it; the tests keep it as a local in the same scope.
  ResolveEvidencePdf resolver() {
    return [this](const std::string& job, long long point,
                  const std::optional<std::string>& file) -> std::optional<std::filesystem::path> {
      asked.push_back(job + "#" + std::to_string(point) + "#" + file.value_or(""));
      // Simulates a lookup that throws. The bridge has to turn the exception into the ordinary
      // not-found answer instead of letting it escape into the message handler.
      if (job == "explode") throw std::runtime_error("store gone");
      if (job != "j1" || point != 0) return std::nullopt;
      // A request without a file name gets the same PDF as one naming smith.pdf, so a missing or
      // null "file" still opens something.
      if (!file || *file == "smith.pdf") return "/lib/pdfs/aa_smith.pdf";
      if (*file == "lee.pdf") return "/lib/pdfs/bb_lee.pdf";
      return std::nullopt;
    };
  }
};

// Builds the exact script text expected from the bridge. The && guard makes the script do nothing
// when the page has not defined the callback, instead of raising an error there.
std::string page_call(const Json& outcome) {
  return "window.__corvaneOpenResult && window.__corvaneOpenResult(" + core::dump_compact(outcome) +
         ")";
}

const Json kBadRequest = {{"ok", false}, {"error", "无法打开 PDF：页面发来的请求不完整。"}};
const Json kNotFound = {
    {"ok", false},
    {"error", "找不到这篇 PDF：审验结果可能已过期，或文件已从文献库删除。请重新审验后再试。"}};

TEST(OpenBridge, RegistersThePagesChannel) {
  auto window = std::make_shared<FakeWindow>();
  FakeResolver resolver;
  install_open_bridge(window, resolver.resolver());
  // Must stop the test on failure: operator[] below would insert an empty handler for a missing
  // channel, and calling that throws.
  ASSERT_EQ(window->channels.count("corvaneOpen"), 1u);
  window->channels["corvaneOpen"](Json{{"job", "j1"}, {"point", 0}});
  EXPECT_EQ(window->launched, std::vector<std::string>{"/lib/pdfs/aa_smith.pdf"});
}

TEST(OpenBridge, OpensOnlyWhatTheJobNamesAndTellsThePage) {
  struct Case {
    std::string message;
    std::string launched;  // "" when nothing may be opened
    Json outcome;
  };
  // The reported name is the requested file when there is one ("lee.pdf", not "bb_lee.pdf") and
  // otherwise the name of the resolved file. A point may arrive as the text "0", but "0x1" and 0.5
  // are malformed. Well-formed requests that match nothing get kNotFound; a wrong type or a
  // missing field gets kBadRequest.
  const std::vector<Case> cases = {
      {R"({"job": "j1", "point": 0})",
       "/lib/pdfs/aa_smith.pdf",
       {{"ok", true}, {"name", "aa_smith.pdf"}}},
      {R"({"job": "j1", "point": "0", "file": "lee.pdf"})",
       "/lib/pdfs/bb_lee.pdf",
       {{"ok", true}, {"name", "lee.pdf"}}},
      {R"({"job": "j1", "point": 0, "file": null})",
       "/lib/pdfs/aa_smith.pdf",
       {{"ok", true}, {"name", "aa_smith.pdf"}}},
      {R"({"job": "j2", "point": 0})", "", kNotFound},                         // unknown job
      {R"({"job": "j1", "point": 3})", "", kNotFound},                         // other point
      {R"({"job": "j1", "point": 0, "file": "/etc/passwd"})", "", kNotFound},  // a path
      {R"({"job": "j1", "point": 0, "file": "../pdfs/bb_lee.pdf"})", "", kNotFound},
      {R"({"job": "explode", "point": 0})", "", kNotFound},  // a failing lookup finds nothing
      {R"({"job": "j1"})", "", kBadRequest},
      {R"({"job": "j1", "point": "0x1"})", "", kBadRequest},
      {R"({"job": "j1", "point": 0.5})", "", kBadRequest},
      {R"({"job": "", "point": 0})", "", kBadRequest},
      {R"({"job": 7, "point": 0})", "", kBadRequest},
      {R"({"job": "j1", "point": 0, "file": ["lee.pdf"]})", "", kBadRequest},
      {R"({"path": "/lib/pdfs/aa_smith.pdf"})", "", kBadRequest},
      {R"("j1")", "", kBadRequest},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A fresh window and resolver per case, so the recorded launches and scripts belong to one
    // message.
    FakeWindow window;
    FakeResolver resolver;
    on_open_message(window, Json::parse(c.message), resolver.resolver());
    EXPECT_EQ(window.launched,
              c.launched.empty() ? std::vector<std::string>{} : std::vector{c.launched});
    // Compares the whole list, so refused requests must also produce exactly one answer; the page
    // is neither left waiting nor told twice.
    EXPECT_EQ(window.scripts, std::vector<std::string>{page_call(c.outcome)});
  }
}

TEST(OpenBridge, AFailedLaunchIsToldInChinese) {
  FakeWindow window;
  // The launcher's own text must follow the Chinese prefix unchanged, so the reason for the
  // failure reaches the user.
  window.launch_error = "No application is registered as handling this file";
  FakeResolver resolver;
  on_open_message(window, Json{{"job", "j1"}, {"point", 0}}, resolver.resolver());
  EXPECT_EQ(window.scripts, std::vector<std::string>{page_call(
                                {{"ok", false},
                                 {"error",
                                  "无法用系统的 PDF 阅读器打开：No application is registered as "
                                  "handling this file"}})});
}

TEST(OpenBridge, WithoutAResolverNothingIsFound) {
  FakeWindow window;
  // A null resolver must lead to the same answer as an unknown job, with no launch and no
  // exception.
  on_open_message(window, Json{{"job", "j1"}, {"point", 0}}, nullptr);
  EXPECT_TRUE(window.launched.empty());
  EXPECT_EQ(window.scripts, std::vector<std::string>{page_call(kNotFound)});
}

}  // namespace
}  // namespace ck::server
