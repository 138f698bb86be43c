// The native drop bridge against a fake window shell.
#include "server/drop_bridge.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace ck::server {
namespace {

using core::Json;

// One recorded subscribe call. The handler is kept so that a test can fire the event itself.
struct Subscription {
  std::string event_name;
  bool prevent_default;
  bool stop_propagation;
  PageElement::EventHandler handler;
};

class FakeElement : public PageElement {
 public:
  void subscribe(const std::string& event_name, bool prevent_default, bool stop_propagation,
                 EventHandler handler) override {
    // Throws before recording, so a refused subscription leaves no trace in the list.
    if (fail_subscribe) throw std::runtime_error("subscribe refused");
    subscriptions.push_back({event_name, prevent_default, stop_propagation, std::move(handler)});
  }
  bool fail_subscribe = false;
  std::vector<Subscription> subscriptions;
};

// Stands in for the shell: it stores the load handlers until load_page() runs them, and records
// lookups and scripts. The failure switches make single calls throw, as a real page might.
class FakeWindow : public ShellWindow {
 public:
  void on_page_loaded(std::function<void()> handler) override {
    load_handlers.push_back(std::move(handler));
  }
  std::shared_ptr<PageElement> find_element(const std::string& selector) override {
    // Recorded before the possible throw, so failed lookups are counted too.
    looked_up.push_back(selector);
    if (fail_lookup) throw std::runtime_error("page not reachable");
    return selector == "#dropZone" ? drop_zone : nullptr;
  }
  void evaluate_script(const std::string& script) override {
    // Counts down, so a value of 1 makes the first script fail and lets the next one through. A
    // failed script is not recorded.
    if (failing_evaluations > 0) {
      --failing_evaluations;
      throw std::runtime_error("页面脚本不可用");
    }
    scripts.push_back(script);
  }
  void load_page() {
    for (auto& handler : load_handlers) handler();
  }

  // The same element is returned after each load, so subscriptions pile up on it: two loads give
  // two entries.
  std::shared_ptr<FakeElement> drop_zone = std::make_shared<FakeElement>();
  bool fail_lookup = false;
  int failing_evaluations = 0;
  std::vector<std::function<void()>> load_handlers;
  std::vector<std::string> looked_up;
  std::vector<std::string> scripts;
};

// Records the paths it is asked to start jobs for and answers a fixed id.
struct FakeJobs {
  std::vector<std::string> started;
  std::optional<std::string> failure;
  // The returned function points back to this object, which must therefore outlive it. When a
  // failure is set, it throws before the path is recorded.
  StartLocalFileJob starter() {
    return [this](const std::string& path) {
      if (failure) throw std::runtime_error(*failure);
      started.push_back(path);
      return std::string("a1b2c3d4e5f6");
    };
  }
};

// The "name && name(...)" form does nothing on a page that has not defined the function, instead
// of raising a script error.
const std::string kNoPathScript =
    "window.__corvaneNativeDropError && "
    "window.__corvaneNativeDropError('macOS 没有提供拖拽文件路径，请点“选择文稿”上传。')";

// Takes any Json for the files, not just an array, so that malformed events can be built as well.
Json drop_of(Json files) { return {{"type", "drop"}, {"dataTransfer", {{"files", files}}}}; }
Json file(const std::string& name) { return {{"name", name}, {"size", 10}}; }
// Only this overload sets the path key; with the other one the key is absent, which differs from
// an empty path.
Json file(const std::string& name, const std::string& path) {
  return {{"name", name}, {"size", 10}, {kDroppedFilePathKey, path}};
}

TEST(DropBridge, SubscribesTheDropZoneAfterEveryPageLoad) {
  auto window = std::make_shared<FakeWindow>();
  FakeJobs jobs;
  install_native_drop_bridge(window, jobs.starter());
  EXPECT_TRUE(window->looked_up.empty()) << "nothing happens before a page has loaded";
  ASSERT_EQ(window->load_handlers.size(), 1u);

  // Loading twice must look up and subscribe twice, since the handler stays registered with the
  // window.
  window->load_page();
  window->load_page();  // a reload subscribes its new drop zone again
  EXPECT_EQ(window->looked_up, (std::vector<std::string>{"#dropZone", "#dropZone"}));
  ASSERT_EQ(window->drop_zone->subscriptions.size(), 2u);
  const auto& subscription = window->drop_zone->subscriptions[0];
  EXPECT_EQ(subscription.event_name, "drop");
  EXPECT_TRUE(subscription.prevent_default);
  EXPECT_TRUE(subscription.stop_propagation);

  // Calling the stored handler proves that the subscription is wired to the job starter that was
  // passed at installation.
  subscription.handler(drop_of({file("paper.pdf", "/home/u/paper.pdf")}));
  EXPECT_EQ(jobs.started, std::vector<std::string>{"/home/u/paper.pdf"});
}

// A missing element is not an error: nothing is printed and no script runs, unlike the failures in
// the next test.
TEST(DropBridge, PageWithoutDropZoneIsLeftAlone) {
  auto window = std::make_shared<FakeWindow>();
  window->drop_zone = nullptr;
  FakeJobs jobs;
  testing::internal::CaptureStdout();
  install_native_drop_bridge(window, jobs.starter());
  window->load_page();
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_TRUE(window->scripts.empty());
}

TEST(DropBridge, InstallFailureIsPrintedAndThePageGoesOn) {
  // The two rounds fail at different steps, first in the lookup and then in the subscription. Both
  // happen inside the load handler, which must catch the exception and print its message.
  for (bool lookup_fails : {true, false}) {
    auto window = std::make_shared<FakeWindow>();
    window->fail_lookup = lookup_fails;
    window->drop_zone->fail_subscribe = !lookup_fails;
    FakeJobs jobs;
    install_native_drop_bridge(window, jobs.starter());
    testing::internal::CaptureStdout();
    EXPECT_NO_THROW(window->load_page());
    std::string expected = std::string("⚠️  原生拖拽桥接失败：") +
                           (lookup_fails ? "page not reachable" : "subscribe refused") + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
  }
}

// Calls on_drop directly, without a page load. Files are tried in order until one has a non-empty
// path; without such a file no job starts and the page gets the fixed message.
TEST(DropBridge, DropStartsOneJobForTheFirstFileWithAPath) {
  struct Case {
    const char* what;
    Json event;
    std::vector<std::string> started;
    std::string script;
  };
  // The prefix ends with an open parenthesis, and the raw strings below bring the closing one:
  // their last ")" before the delimiter belongs to the script.
  const std::string job_script = "window.__corvaneNativeDropJob && window.__corvaneNativeDropJob(";
  const std::vector<Case> cases = {
      {"three files, only the second with a path",
       drop_of({file("a.pdf"), file("b.docx", "/data/in/b.docx"), file("c.txt")}),
       {"/data/in/b.docx"},
       job_script + R"({"job_id": "a1b2c3d4e5f6", "name": "b.docx"}))"},
      {"two files with paths: only the first is used",
       drop_of({file("x.md", "/p/x.md"), file("y.md", "/p/y.md")}),
       {"/p/x.md"},
       job_script + R"({"job_id": "a1b2c3d4e5f6", "name": "x.md"}))"},
      {"a Chinese file name stays unescaped in the payload",
       drop_of({file("论文 终稿.pdf", "/home/研究/论文 终稿.pdf")}),
       {"/home/研究/论文 终稿.pdf"},
       job_script + R"({"job_id": "a1b2c3d4e5f6", "name": "论文 终稿.pdf"}))"},
      {"a quote in the name is escaped as JSON",
       drop_of({file(R"(say "hi".txt)", R"(/t/say "hi".txt)")}),
       {R"(/t/say "hi".txt)"},
       job_script + R"({"job_id": "a1b2c3d4e5f6", "name": "say \"hi\".txt"}))"},
      {"no file carries a path", drop_of({file("a.pdf"), file("b.pdf")}), {}, kNoPathScript},
      {"an empty path counts as none", drop_of({file("a.pdf", "")}), {}, kNoPathScript},
      {"no files at all", drop_of(Json::array()), {}, kNoPathScript},
      {"files is not a list", drop_of("a.pdf"), {}, kNoPathScript},
      {"no dataTransfer", Json{{"type", "drop"}}, {}, kNoPathScript},
      {"not an object", Json(nullptr), {}, kNoPathScript},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindow window;
    FakeJobs jobs;
    on_drop(window, c.event, jobs.starter());
    EXPECT_EQ(jobs.started, c.started);
    // Exactly one script is expected per drop, so a success and an error message can never both be
    // sent here.
    EXPECT_EQ(window.scripts, std::vector<std::string>{c.script});
  }
}

TEST(DropBridge, FailuresReachThePageErrorFunction) {
  const Json drop = drop_of({file("paper.pdf", "/home/u/paper.pdf")});
  {
    SCOPED_TRACE("the job cannot be started");
    FakeWindow window;
    FakeJobs jobs;
    // The quotes in the message show that it is passed on as an escaped JSON string and cannot end
    // the script's argument early.
    jobs.failure = "无法启动 \"任务\"";
    on_drop(window, drop, jobs.starter());
    EXPECT_EQ(window.scripts,
              std::vector<std::string>{"window.__corvaneNativeDropError && "
                                       R"(window.__corvaneNativeDropError("无法启动 \"任务\""))"});
  }
  {
    SCOPED_TRACE("telling the page fails");
    FakeWindow window;
    // The first script, which would announce the job, fails; the second, carrying that error, gets
    // through. The job has already started by then and stays started.
    window.failing_evaluations = 1;
    FakeJobs jobs;
    on_drop(window, drop, jobs.starter());
    EXPECT_EQ(jobs.started.size(), 1u);
    EXPECT_EQ(window.scripts,
              std::vector<std::string>{"window.__corvaneNativeDropError && "
                                       R"(window.__corvaneNativeDropError("页面脚本不可用"))"});
  }
}

// The window owns its load handlers and the element keeps its drop handler, so a handler that held
// a strong reference would keep the window alive after its last user let go.
TEST(DropBridge, HandlersDoNotKeepAClosedWindowAlive) {
  auto window = std::make_shared<FakeWindow>();
  FakeJobs jobs;
  install_native_drop_bridge(window, jobs.starter());
  window->load_page();
  auto zone = window->drop_zone;
  // Both handlers are copied, and the element is held separately, so they can still be called once
  // the window is gone.
  auto handler = zone->subscriptions.at(0).handler;
  auto load = window->load_handlers.at(0);
  std::weak_ptr<FakeWindow> weak = window;
  window.reset();
  EXPECT_TRUE(weak.expired());
  // With the window gone, both calls must return quietly, and the drop must not start a job
  // although its file has a path.
  handler(drop_of({file("a.pdf", "/a.pdf")}));
  load();
  EXPECT_TRUE(jobs.started.empty());
}

}  // namespace
}  // namespace ck::server
