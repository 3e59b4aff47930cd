// Crash reports end to end: a program that crashes leaves a report with its log; the next start
// sends it to a crash service on 127.0.0.1 and removes it once accepted, keeps it when refused or
// unreachable, and asks for the main window in every case.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BundleEnvironment.h"
#include "TemporaryHome.h"
#include "crashkit/CrashReportingDelegate.h"
#include "crashkit/CrashReportingManager.h"
#include "crashkit/SystemProfile.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "platform/foundation/url/TestHttpServer.h"

// Crashes a separate probe program under a temporary home, then plays the next start of the
// application inside the test process with a manager of its own. The two halves meet in the
// pending reports on disk. A sending test stores the address of a local HTTP server in the user
// defaults before it starts the manager, and launch() then turns the main run loop until the
// delegate is asked for the window. Requests and remaining reports are read only after that, when
// the outcome of sending is settled. The last test leaves the probe out and checks the usage time
// kept in the same defaults.
extern char** environ;

namespace crashkit {
namespace {

using foundation::testing::TestHttpServer;
using namespace std::chrono_literals;

// The probe configures its manager with the same 32 hex digits, so the "Identifier: " line checked
// in its reports holds only while both literals agree.
constexpr const char* kIdentifier = "0123456789abcdef0123456789abcdef";
// Compared byte for byte after passing through the probe's environment, the log file and the
// upload, so the final newline counts too.
constexpr const char* kLog = "<Notice> Started song \"One\"\n<Notice> Started song \"Two\"\n";

// Version 3.1.4, build 42.
const auto* const kCrashKitBundle = quellora::testing::addBundleEnvironment();

// Counts the requests instead of showing a window, so that a second request can be told from the
// first.
class WindowDelegate : public foundation::Object, public CrashReportingDelegate {
 public:
  int windowRequests = 0;
  void showMainApplicationWindowForCrashManager(CrashManager&) override { ++windowRequests; }
};

class CrashKitTest : public ::testing::Test {
 protected:
  // The new home is in place before the defaults are reset, so defaults opened after the reset are
  // not those of an earlier home.
  void SetUp() override {
    _home.emplace();
    foundation::UserDefaults::resetStandardUserDefaults();
  }
  // Runs while the temporary home still exists, because _home is destroyed with the fixture, after
  // TearDown().
  void TearDown() override { foundation::UserDefaults::resetStandardUserDefaults(); }

  // Runs the probe; the signal that ended it, or 0.
  int crash(const char* how, const char* log = kLog) {
    // Set before the spawn, because the child receives environ as it stands at that moment.
    _home->environment().set("CRASH_PROBE_LOG", log);
    // Under the sanitizers the kit's handler, not theirs, must see the crash.
    _home->environment().set("ASAN_OPTIONS", "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
                                             "handle_abort=0:detect_leaks=0:allow_user_segv_handler=1");
    const std::string probe = CRASHKIT_PROBE;
    // The probe insists on exactly one argument. The casts only satisfy the char* const[]
    // parameter of posix_spawn.
    char* const argv[] = {const_cast<char*>(probe.c_str()), const_cast<char*>(how), nullptr};
    pid_t pid = 0;
    // -1 is no signal number, so a probe that could not be spawned fails the callers' comparison
    // with SIGSEGV or SIGABRT.
    if (::posix_spawn(&pid, probe.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A probe that exits by itself, for instance with status 3 after an argument it does not know,
    // gives 0 and so does not pass for a crash.
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

  // A start of the application: configured, started, sending automatically.
  std::shared_ptr<WindowDelegate> launch(CrashReportingManager& manager) {
    auto delegate = std::make_shared<WindowDelegate>();
    manager.configureWithIdentifierDelegate(kIdentifier, delegate);
    manager.startManager();
    manager.setDebugLogEnabled(true);
    manager.crashManager().setCrashManagerStatus(CrashManagerStatus::AutoSend);
    // The 60 seconds are an upper bound; the loop stops as soon as the first request has been
    // counted.
    EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return delegate->windowRequests > 0; }, 60s));
    // Keeps the loop turning a little longer, so that a second request would still arrive and
    // break the count of exactly one below.
    foundation::RunLoop::main().runFor(100ms);
    EXPECT_EQ(delegate->windowRequests, 1);
    return delegate;
  }

  // The log lies beside its report under the same stem: a report "a/b.txt" would have its log in
  // "a/b.log".
  static std::string logOf(const std::string& report) {
    return quellora::testing::readText(std::filesystem::path(report).replace_extension("log"));
  }

  std::optional<foundation::testing::TemporaryHome> _home;
};

TEST_F(CrashKitTest, ACrashLeavesAReportWithTheLogOfThatMoment) {
  struct Case {
    const char* how;
    int signal;
    const char* name;
  } cases[] = {{"segv", SIGSEGV, "Signal: 11 (SIGSEGV)"}, {"abort", SIGABRT, "Signal: 6 (SIGABRT)"},
               {"overflow", SIGSEGV, "Signal: 11 (SIGSEGV)"},
               // On another thread than the one that installed the handler.
               {"overflow-queue", SIGSEGV, "Signal: 11 (SIGSEGV)"},
               {"overflow-sockets", SIGSEGV, "Signal: 11 (SIGSEGV)"},
               {"overflow-thread", SIGSEGV, "Signal: 11 (SIGSEGV)"}};
  for (const Case& c : cases) {
    // Clears what the previous case left, so that the one report expected below must come from
    // this crash.
    for (const auto& report : CrashManager::pendingReports()) std::filesystem::remove(report);
    EXPECT_EQ(crash(c.how), c.signal) << c.how;
    const std::vector<std::string> reports = CrashManager::pendingReports();
    EXPECT_EQ(reports.size(), 1u) << c.how;
    // The size check above does not end the test, so a case without exactly one report is skipped
    // here before reports[0] is read, and the remaining cases still run.
    if (reports.size() != 1) continue;
    const std::string text = quellora::testing::readText(reports[0]);
    // The line breaks around the two headings make them match only as whole lines, not as words
    // inside another line.
    for (const std::string& line : {std::string("Identifier: ") + kIdentifier, std::string("Process: Quellora"),
                                    std::string("Version: 3.1.4 (42)"), std::string(c.name),
                                    std::string("\nBacktrace:\n"), std::string("\nMemory map:\n")}) {
      EXPECT_NE(text.find(line), std::string::npos) << c.how << ": " << line << "\n" << text.substr(0, 600);
    }
    // The frames name the program that crashed.
    const std::string backtrace = text.substr(text.find("Backtrace:"), text.find("Memory map:") - text.find("Backtrace:"));
    // Only the text between the two headings is searched, since the program's name may also stand
    // elsewhere in the report, such as in the memory map.
    EXPECT_NE(backtrace.find("crashkit_probe"), std::string::npos) << backtrace;
    EXPECT_EQ(logOf(reports[0]), kLog) << c.how;
  }
}

TEST_F(CrashKitTest, AnAcceptedReportIsSentWithItsLogAndRemoved) {
  // The order of the two crashes matters: the requests are later expected with SIGSEGV first and
  // SIGABRT second.
  ASSERT_EQ(crash("segv"), SIGSEGV);
  ASSERT_EQ(crash("abort"), SIGABRT);
  ASSERT_EQ(CrashManager::pendingReports().size(), 2u);
  TestHttpServer service([](const std::string&) { return TestHttpServer::reply("201 Created", "ok"); });
  // Stored before the manager starts, since sending begins within launch().
  foundation::UserDefaults::standardUserDefaults()->setObject(service.url("/api/crashes"), CrashManager::kServiceURLKey);

  CrashReportingManager manager;
  launch(manager);
  EXPECT_TRUE(CrashManager::pendingReports().empty());
  const std::vector<std::string> requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  // Oldest first.
  EXPECT_NE(requests[0].find("Signal: 11 (SIGSEGV)"), std::string::npos);
  EXPECT_NE(requests[1].find("Signal: 6 (SIGABRT)"), std::string::npos);
  for (const std::string& request : requests) {
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(request.rfind("POST /api/crashes HTTP/1.1\r\n", 0), 0u) << request.substr(0, 200);
    const auto type = request.find("Content-Type: multipart/form-data; boundary=");
    ASSERT_NE(type, std::string::npos);
    const auto start = type + std::string("Content-Type: multipart/form-data; boundary=").size();
    // The boundary runs from the equals sign to the end of the header line. With "boundary=abc"
    // the body must open with "--abc" and close with "--abc--".
    const std::string boundary = request.substr(start, request.find("\r\n", start) - start);
    // Skips the four characters of the empty line that ends the headers.
    const std::string body = request.substr(request.find("\r\n\r\n") + 4);
    EXPECT_EQ(body.rfind("--" + boundary + "\r\n", 0), 0u);
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"identifier\"\r\n\r\n" + std::string(kIdentifier) + "\r\n"),
              std::string::npos);
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"report\"; filename=\"crash.txt\"\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\nIdentifier: "),
              std::string::npos);
    // Matching the log together with the closing boundary shows that it arrived uncut and is the
    // last part of the form.
    EXPECT_NE(body.find("Content-Disposition: form-data; name=\"log\"; filename=\"log.txt\"\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n\r\n" + std::string(kLog) + "\r\n--" + boundary + "--\r\n"),
              std::string::npos)
        << body.substr(body.size() > 300 ? body.size() - 300 : 0);
  }
}

TEST_F(CrashKitTest, ReportsAreKeptWhenTheServiceRefusesThemOrCannotBeReached) {
  ASSERT_EQ(crash("segv"), SIGSEGV);
  {
    TestHttpServer failing([](const std::string&) { return TestHttpServer::reply("500 Internal Server Error", "no"); });
    foundation::UserDefaults::standardUserDefaults()->setObject(failing.url("/crashes"), CrashManager::kServiceURLKey);
    CrashReportingManager manager;
    launch(manager);
    // One request for one report: a refusal is not followed by another attempt within the same
    // launch.
    EXPECT_EQ(failing.requests().size(), 1u);
    // Must stop the test when the report is gone, because the next line reads element 0.
    ASSERT_EQ(CrashManager::pendingReports().size(), 1u);
    EXPECT_EQ(logOf(CrashManager::pendingReports()[0]), kLog);
  }
  int port = 0;
  {
    // Exists only to obtain a port number. The server is gone when the block ends, so nothing of
    // this test listens there when the second launch tries to connect.
    TestHttpServer closed([](const std::string&) { return std::nullopt; });
    port = closed.port();
  }
  foundation::UserDefaults::standardUserDefaults()->setObject("http://127.0.0.1:" + std::to_string(port) + "/crashes",
                                                              CrashManager::kServiceURLKey);
  CrashReportingManager down;
  launch(down);
  // The same report has now outlived a refusal and a failed connection.
  EXPECT_EQ(CrashManager::pendingReports().size(), 1u);
}

TEST_F(CrashKitTest, WithoutSendingOrReportsTheMainWindowIsAskedForAtOnce) {
  TestHttpServer service([](const std::string&) { return TestHttpServer::reply("200 OK", "ok"); });
  foundation::UserDefaults::standardUserDefaults()->setObject(service.url("/crashes"), CrashManager::kServiceURLKey);
  {
    // No crash has happened yet, so sending is on but there is nothing to send; the window must be
    // asked for without any request.
    CrashReportingManager none;
    launch(none);
    EXPECT_TRUE(service.requests().empty());
  }
  ASSERT_EQ(crash("segv", ""), SIGSEGV);
  // Not sent while sending is off, nor with an identifier the service cannot take.
  {
    // The status is left as the manager starts out, unlike in launch(), and the pending report
    // must stay unsent.
    CrashReportingManager off;
    auto delegate = std::make_shared<WindowDelegate>();
    off.configureWithIdentifierDelegate(kIdentifier, delegate);
    off.startManager();
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return delegate->windowRequests == 1; }, 60s));
  }
  {
    CrashReportingManager badIdentifier;
    auto delegate = std::make_shared<WindowDelegate>();
    badIdentifier.configureWithIdentifierDelegate("not-hex", delegate);
    badIdentifier.startManager();
    // With sending switched on, the identifier is the only thing left that can hold the report
    // back.
    badIdentifier.crashManager().setCrashManagerStatus(CrashManagerStatus::AutoSend);
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return delegate->windowRequests == 1; }, 60s));
  }
  EXPECT_TRUE(service.requests().empty());
  EXPECT_EQ(CrashManager::pendingReports().size(), 1u);
  EXPECT_TRUE(CrashReportingManager::isValidIdentifier(kIdentifier));
  // Has the right length and differs only in its last character, "g", which is no hex digit; so
  // the digits are checked as well as the length.
  EXPECT_FALSE(CrashReportingManager::isValidIdentifier("0123456789abcdef0123456789abcdeg"));
}

TEST_F(CrashKitTest, UsageTimeAddsUpAcrossSessions) {
  // Usage time is kept in seconds: 600 / 60 gives the "10 minutes" expected below.
  foundation::UserDefaults::standardUserDefaults()->setInteger(600, SystemProfile::kUsageTimeKey);
  SystemProfile& profile = SystemProfile::sharedSystemProfile();
  auto usage = [&] { return profile.systemUsageData().at(0)["value"].stringValue(); };
  EXPECT_EQ(usage(), "600");
  EXPECT_EQ(profile.systemUsageData().at(0)["displayValue"].stringValue(), "10 minutes");
  // Stopping right after starting adds less than a whole second, so the stored total stays at 600.
  profile.startUsage();
  profile.stopUsage();
  EXPECT_EQ(foundation::UserDefaults::standardUserDefaults()->integerForKey(SystemProfile::kUsageTimeKey), 600);
  // A stop without a running session must add nothing, neither an error nor the time since the
  // last start.
  profile.stopUsage();
  EXPECT_EQ(usage(), "600");
}

}  // namespace
}  // namespace crashkit
