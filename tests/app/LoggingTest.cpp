/*
 * Runs the log probe program in child processes and checks what each launch leaves in its log
 * file, on standard output and on standard error. runProbe forks and executes the probe against a
 * fixture, drains both outputs and waits for it to exit, so the tests read the log file only once
 * the launch is over. Two runs with one fixture count as successive launches over the same data,
 * while a new fixture starts apart.
 */
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FixtureBundle.h"
#include "app/Logging.h"

namespace quellora {
namespace {

using testing::FixtureBundle;
using testing::readText;

struct ProbeResult {
  std::string standardOutput;
  std::string standardError;
  // The probe's exit code: 127 if it could not be executed, -1 if it did not exit normally.
  int status = -1;
};

// Reads until end of file or an error, and keeps what came before either. A pipe reaches end of
// file only when no write end is open, so the parent closes its own copies before calling this.
std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

// Runs the log probe as its own launch, with the fixture as its bundle and per-user data. Standard
// error is a pipe, or a terminal when `errorOnTerminal`.
ProbeResult runProbe(const FixtureBundle& fixture, std::vector<std::string> arguments, bool errorOnTerminal = false) {
  int out[2];
  EXPECT_EQ(::pipe(out), 0);
  int errorRead = -1, errorWrite = -1;
  if (errorOnTerminal) {
    EXPECT_EQ(::openpty(&errorRead, &errorWrite, nullptr, nullptr, nullptr), 0);
  } else {
    int err[2];
    EXPECT_EQ(::pipe(err), 0);
    errorRead = err[0];
    errorWrite = err[1];
  }
  const pid_t pid = ::fork();
  // The environment is changed in the child only, so the test process and later runs are
  // unaffected.
  if (pid == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(errorWrite, STDERR_FILENO);
    ::setenv("QUELLORA_BUNDLE", fixture.bundle().c_str(), 1);
    ::setenv("XDG_DATA_HOME", fixture.dataHome().c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(QUELLORA_LOG_PROBE)};
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    ::execv(QUELLORA_LOG_PROBE, argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(errorWrite);
  ProbeResult result;
  result.standardOutput = drain(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  // A terminal's master reads EIO once the child has gone; everything it wrote is still there.
  result.standardError = drain(errorRead);
  ::close(out[0]);
  ::close(errorRead);
  return result;
}

std::string logFile(const FixtureBundle& fixture) { return readText(fixture.perUserFolder() / "Quellora.log"); }

TEST(LogMessageTest, EachLaunchStartsAFreshLogFile) {
  FixtureBundle fixture;
  ASSERT_EQ(runProbe(fixture, {"first launch line"}).status, 0);
  EXPECT_NE(logFile(fixture).find("first launch line"), std::string::npos);

  ASSERT_EQ(runProbe(fixture, {"second launch line", "another line"}).status, 0);
  const std::string log = logFile(fixture);
  EXPECT_EQ(log.find("first launch line"), std::string::npos) << log;
  EXPECT_NE(log.find("<Notice>: second launch line\n"), std::string::npos) << log;
  EXPECT_NE(log.find("<Notice>: another line\n"), std::string::npos) << log;
}

TEST(LogMessageTest, TerminalShowsTheLevelNameAndAPipeShowsNothing) {
  FixtureBundle fixture;
  // A level applies to the messages after it, so the first is logged at 9 and the second at 5. The
  // expected texts leave out the line end, which a terminal by default turns into a carriage
  // return and newline.
  const ProbeResult onTerminal = runProbe(fixture, {"--level", "9", "deep detail", "--level", "5", "notice"}, true);
  EXPECT_NE(onTerminal.standardError.find("<Debug> deep detail"), std::string::npos) << onTerminal.standardError;
  EXPECT_NE(onTerminal.standardError.find("<Notice> notice"), std::string::npos) << onTerminal.standardError;

  const ProbeResult onPipe = runProbe(fixture, {"not on a terminal"});
  EXPECT_EQ(onPipe.standardError, "");
  EXPECT_NE(logFile(fixture).find("not on a terminal"), std::string::npos);
}

TEST(LogMessageTest, WithoutAPerUserFolderTheFilterWidensToInfo) {
  FixtureBundle fixture;
  // A file where the per-user folder should be: no folder, so no log file.
  { std::ofstream(fixture.perUserFolder()) << "in the way"; }
  const ProbeResult result = runProbe(fixture, {"--print-mask", "still logged"});
  EXPECT_EQ(result.status, 0);
  // 0x7f has bits 0 to 6 set, one more than the 0x3f of a launch that has its folder.
  EXPECT_EQ(result.standardOutput, "mask=0x7f\n");
  EXPECT_EQ(readText(fixture.perUserFolder()), "in the way");

  FixtureBundle healthy;
  EXPECT_EQ(runProbe(healthy, {"--print-mask", "x"}).standardOutput, "mask=0x3f\n");
}

// A flood of lines keeps the file within its bound: the oldest go first, the newest stay whole
// and in order.
TEST(LogMessageTest, TheLogFileKeepsItsNewestLinesWithinItsBound) {
  FixtureBundle fixture;
  // Each line carries 1000 bytes of padding plus its prefix, so this many must overrun the limit
  // by about two megabytes.
  const int lines = static_cast<int>(kLogFileSizeLimit / 1000) + 2000;
  ASSERT_EQ(runProbe(fixture, {"first line", "--flood", std::to_string(lines)}).status, 0);
  const std::string log = logFile(fixture);
  EXPECT_LE(log.size(), kLogFileSizeLimit);
  EXPECT_GE(log.size(), kLogFileSizeLimit / 2);
  EXPECT_EQ(log.find("first line"), std::string::npos);
  std::istringstream stream(log);
  // Negative until a line is read: the first surviving number is not known ahead, so it is
  // accepted and each later one must follow by one.
  int expected = -1;
  for (std::string line; std::getline(stream, line);) {
    const std::size_t at = line.find("<Notice>: flood ");
    ASSERT_NE(at, std::string::npos) << line.substr(0, 200);
    // 16 is the length of "<Notice>: flood ", so the number starts there.
    const int number = std::stoi(line.substr(at + 16));
    if (expected >= 0) {
      EXPECT_EQ(number, expected);
    }
    expected = number + 1;
    // The space after the number and the 1000 padding characters make 1001, so a shortened line
    // fails.
    EXPECT_EQ(line.size() - line.find(' ', at + 16), 1001u);
  }
  // The probe counts from 0, so its last line is lines - 1. An empty log fails too, leaving -1.
  EXPECT_EQ(expected, lines);
}

TEST(LogApplicationHeaderTest, FourLinesInOrder) {
  FixtureBundle fixture("42");
  ASSERT_EQ(runProbe(fixture, {"--header"}).status, 0);
  const std::string log = logFile(fixture);
  // Each search starts where the previous one matched, so a line out of order is not found.
  const auto application = log.find("Application: Quellora\n");
  const auto version = log.find("Version: 3.1.4\n", application);
  const auto build = log.find("Build: 42\n", version);
  const auto system = log.find("Mac OS X Version: ", build);
  EXPECT_NE(application, std::string::npos) << log;
  EXPECT_NE(version, std::string::npos) << log;
  EXPECT_NE(build, std::string::npos) << log;
  EXPECT_NE(system, std::string::npos) << log;
}

}  // namespace
}  // namespace quellora
