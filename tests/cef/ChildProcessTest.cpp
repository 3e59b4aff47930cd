/*
 * Starts real /bin/sh children through ChildProcess to check which descriptors they inherit, how a
 * whole group is ended and how a failed start is reported; a last test covers switch lookup in
 * CefCommandLine. A child that starts gets the write end of a pipe as descriptor 3 and reports
 * through it. The test closes its own write end after the spawn and then reads until end of file,
 * so that order must be kept.
 */
#include "cef/ChildProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

#include "cef/CefApp.h"

namespace cef {
namespace {

// Blocks until every copy of the write end is closed, here and in the children. A read error ends
// the loop just as end of file does, and the text so far is returned.
std::string readAll(int fd) {
  std::string text;
  char buffer[256];
  ssize_t count;
  while ((count = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(count));
  return text;
}

TEST(ChildProcessTest, DescriptorsArriveAtTheirNumbersAndNothingElseLeaks) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  int unrelated[2];
  ASSERT_EQ(::pipe2(unrelated, O_CLOEXEC), 0);
  ChildProcess child;
  std::string error;
  // fd 3 carries the child's report; the unrelated pipe must not be open in it.
  std::string probe = "echo ready >&3; for fd in " + std::to_string(unrelated[0]) + " " + std::to_string(unrelated[1]) +
                      " " + std::to_string(pipeFds[1]) + "; do [ -e /proc/self/fd/$fd ] && echo open $fd >&3; done; true";
  // The probe also lists the write end under the parent's number for it, since it may arrive as 3
  // and nowhere else. The closing "true" keeps the exit status at 0 when the last descriptor
  // checked is not open.
  ASSERT_TRUE(child.spawn({"/bin/sh", "-c", probe}, {{3, pipeFds[1]}}, error)) << error;
  ::close(pipeFds[1]);
  std::string report = readAll(pipeFds[0]);
  ::close(pipeFds[0]);
  ::close(unrelated[0]);
  ::close(unrelated[1]);
  auto status = child.waitFor(std::chrono::seconds(5));
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_EQ(report, "ready\n") << "descriptors of the parent leaked into the child";
}

TEST(ChildProcessTest, TerminateEndsTheWholeGroup) {
  int pipeFds[2];
  ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
  ChildProcess child;
  std::string error;
  // The grandchild ignores SIGTERM, as a stuck helper might; it must still go.
  ASSERT_TRUE(child.spawn({"/bin/sh", "-c", "(trap '' TERM; exec 3>&-; sleep 60) & echo $! >&3; exec 3>&-; wait"},
                          {{3, pipeFds[1]}}, error));
  ::close(pipeFds[1]);
  // Both shells close descriptor 3 while they stay alive, so the read ends at once instead of
  // after the 60 second sleep. stoi stops at the newline that echo adds.
  pid_t grandchild = std::stoi(readAll(pipeFds[0]));
  ::close(pipeFds[0]);
  ASSERT_EQ(::kill(grandchild, 0), 0);
  child.terminate(std::chrono::milliseconds(200));
  bool gone = false;
  // Signal 0 only asks whether the process exists, and a killed one still counts until it is
  // reaped, so the check is repeated for up to 200 times 10 ms, about two seconds.
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = ::kill(grandchild, 0) != 0;
    if (!gone) ::usleep(10000);
  }
  EXPECT_TRUE(gone) << "the grandchild " << grandchild << " outlived terminate()";
}

TEST(ChildProcessTest, AMissingProgramIsAnErrorNotAChild) {
  ChildProcess child;
  std::string error;
  EXPECT_FALSE(child.spawn({"/nonexistent/program"}, {}, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(child.spawn({}, {}, error));
}

TEST(CefCommandLineTest, SwitchesAreFoundByNameWithOrWithoutValues) {
  CefRefPtr<CefCommandLine> line = CefCommandLine::Create();
  line->AppendArgument("--enable-npapi");
  line->AppendSwitch("force-renderer-accessibility");
  line->AppendSwitchWithValue("ppapi-flash-path", "/x/y.plugin");
  EXPECT_TRUE(line->HasSwitch("enable-npapi"));
  EXPECT_TRUE(line->HasSwitch("ppapi-flash-path"));
  // Names are compared whole: "enable" is merely the start of "enable-npapi".
  EXPECT_FALSE(line->HasSwitch("enable"));
  EXPECT_EQ(line->GetSwitchValue("ppapi-flash-path"), "/x/y.plugin");
  // An empty value does not mean that the switch is absent; HasSwitch tells the two apart.
  EXPECT_EQ(line->GetSwitchValue("enable-npapi"), "");
  EXPECT_EQ(line->GetArgv(), (std::vector<std::string>{"--enable-npapi", "--force-renderer-accessibility",
                                                       "--ppapi-flash-path=/x/y.plugin"}));
}

}  // namespace
}  // namespace cef
