// Start-up and shut-down of the installed program: layout, URL line, port choice, signals.
#include <gtest/gtest.h>

#include <cstdlib>

#include "core/json_style.h"
#include "support/blackbox.h"

namespace ck::test {
namespace {

namespace fs = std::filesystem;

// Looks at the install directory without starting the program. The variable is checked first
// because building a path from a null pointer is undefined.
TEST(BlackboxStartupTest, PackagedLayoutHoldsProgramPageAndDemoFolders) {
  const char* install = std::getenv("CK_TEST_INSTALL_DIR");
  ASSERT_NE(install, nullptr);
  const fs::path dir(install);
  EXPECT_TRUE(fs::is_regular_file(dir / "corvane-kelvo"));
  EXPECT_TRUE(fs::is_regular_file(dir / "index.html"));
  EXPECT_TRUE(fs::is_directory(dir / "demo_zotero" / "storage"));
  EXPECT_TRUE(fs::is_directory(dir / "demo"));
}

TEST(BlackboxStartupTest, PrintsItsUrlAndStopsCleanlyOnEitherSignal) {
  // Stopping ends a run, so each signal gets a program of its own.
  for (int signal_number : {SIGINT, SIGTERM}) {
    RunningApp app;
    ASSERT_GT(app.port(), 0) << app.stdout_text() << app.stderr_text();
    const std::string url = "http://127.0.0.1:" + std::to_string(app.port()) + "/";
    // The newline is part of the search, so the line must end right after the URL's slash.
    EXPECT_NE(app.stdout_text().find("🌐 本地服务已就绪：" + url + "\n"), std::string::npos)
        << app.stdout_text();
    EXPECT_EQ(http_get(app.port(), "/").status, 200);
    EXPECT_EQ(app.stop(signal_number), 0) << "signal " << signal_number;
  }
}

// Stopping ends an audit that waits for its AI review and a request still being sent, and
// waits for both, with no failure report and the clean exit status.
TEST(BlackboxStartupTest, StopsCleanlyWithAJobAndAConnectionInFlight) {
  // An AI service that takes the request and never answers holds the audit in its review.
  std::optional<HeldPort> silent_ai = HeldPort::try_hold(0);
  // Port 0 lets the system pick a free port; the real number is read back through port() for the
  // endpoint below.
  ASSERT_TRUE(silent_ai.has_value());
  RunningApp app;
  ASSERT_GT(app.port(), 0) << app.stdout_text() << app.stderr_text();
  RawConnection half_sent(app.port());
  // The request breaks off inside a header name, so it never becomes complete and the connection
  // is still open when the signal arrives.
  ASSERT_TRUE(half_sent.send("POST /api/analyze-text HTTP/1.1\r\nContent-Len"));
  const core::Json body = {
      {"text",
       "Prior work (Smith, 2020) established the method.\n\nReferences\n"
       "Smith, J. (2020). A study of methods. Journal of Tests, 1(2), 3-4.\n"},
      {"ai_review",
       {{"enabled", true},
        {"provider", "custom"},
        {"model", "m"},
        {"endpoint", "http://127.0.0.1:" + std::to_string(silent_ai->port()) + "/chat"},
        {"api_key", "sk-test"}}}};
  const HttpResponse started = http_post(app.port(), "/api/analyze-text", body.dump(),
                                         {{"Content-Type", "application/json"}});
  ASSERT_EQ(started.status, 200) << started.body;
  const std::string job_id = core::Json::parse(started.body)["job_id"];
  // The signal must arrive during the review, so the test polls until that stage shows. An audit
  // that is already done or failed would no longer be in flight, hence the two assertions.
  for (;;) {
    const core::Json view =
        core::Json::parse(http_get(app.port(), "/api/analyze-status/" + job_id).body);
    ASSERT_NE(view["status"], "done");
    ASSERT_NE(view["status"], "error") << view.dump();
    if (view["stage"] == "ai_review") break;
  }
  EXPECT_EQ(app.stop(SIGTERM), 0);
  // The unfinished request gets no answer: the connection closes without a single byte.
  EXPECT_EQ(half_sent.read_all(), "");
  EXPECT_EQ(app.stderr_text().find("Exception"), std::string::npos) << app.stderr_text();
}

TEST(BlackboxStartupTest, SwitchesPortWhen8080IsTaken) {
  // Failing to hold 8080 is fine, since it means that another program has it and the port is taken
  // either way.
  std::optional<HeldPort> held = HeldPort::try_hold(8080);
  RunningApp app;
  ASSERT_GT(app.port(), 0) << app.stdout_text();
  // If that other program let go of 8080 in the meantime, there was nothing to switch away from,
  // so the test is skipped.
  if (!held && app.port() == 8080) GTEST_SKIP() << "8080 was freed by its other user meanwhile";
  EXPECT_NE(app.port(), 8080);
  EXPECT_NE(app.stdout_text().find("ℹ️  端口 8080 已被占用，已切换到 " +
                                   std::to_string(app.port()) + "。\n"),
            std::string::npos)
      << app.stdout_text();
  // The URL line comes after the switch message.
  EXPECT_LT(app.stdout_text().find("已切换到"), app.stdout_text().find("🌐"));
  EXPECT_EQ(app.stop(), 0);
}

TEST(BlackboxStartupTest, ExitsWithStatusOneWhenAllTwentyPortsAreTaken) {
  // The vector keeps the ports occupied until the test ends. It is declared before app, so app is
  // destroyed first.
  std::vector<HeldPort> held;
  for (int port = 8080; port <= 8099; ++port) {
    std::optional<HeldPort> one = HeldPort::try_hold(port);
    if (!one) GTEST_SKIP() << "port " << port << " is used by another program";
    held.push_back(std::move(*one));
  }
  AppOptions options;
  // No URL line is expected in this run, so the constructor must not wait for one, and taken ports
  // are the outcome under test, not a reason to try again.
  options.wait_for_url = false;
  options.retry_when_ports_taken = false;
  RunningApp app(options);
  // The program has to exit by itself here, so its status is collected with wait() and no signal
  // is sent.
  EXPECT_EQ(app.wait(), 1);
  EXPECT_NE(app.stdout_text().find("❌ 端口 8080-8099 均被占用。请关闭其他本地服务后重试。\n"),
            std::string::npos)
      << app.stdout_text();
  EXPECT_EQ(app.stdout_text().find("🌐"), std::string::npos);
}

}  // namespace
}  // namespace ck::test
