/*
 * Starts real child programs through Process and checks what they receive and how their end is
 * reported. Most tests run the argument probe, which appends a record of its arguments and
 * inherited descriptors to a file named in the environment. The fixture sets that variable before
 * any launch, and probeRecords parses the file after the child has ended.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "TemporaryHome.h"
#include "foundation/FileManager.h"
#include "foundation/Process.h"

namespace foundation {
namespace {

using testing::TemporaryHome;

struct ProbeRecord {
  std::vector<std::string> arguments;
  std::string inheritedDescriptors;
};

// The records the argument probe appended to `path`, in order.
std::vector<ProbeRecord> probeRecords(const std::string& path) {
  std::vector<ProbeRecord> records;
  const auto text = FileManager::readFile(path);
  if (!text) return records;
  // The views below point into text, so it must stay alive through the loop. The parsed fields are
  // copied into strings of their own.
  std::string_view rest(reinterpret_cast<const char*>(text->data()), text->size());
  while (!rest.empty()) {
    const std::size_t end = rest.find('\x1e');
    std::string_view record = rest.substr(0, end);
    // Without this case, npos + 1 would wrap to 0 and a record lacking its end mark would be
    // parsed for ever.
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    ProbeRecord parsed;
    // Each argument is followed by its own mark, so empty ones survive. From "a", mark, "b", mark,
    // "fds:7," the loop takes a and b and leaves "fds:7,", from which "7," is kept.
    for (std::size_t field; (field = record.find('\x1f')) != std::string_view::npos;) {
      parsed.arguments.emplace_back(record.substr(0, field));
      record.remove_prefix(field + 1);
    }
    parsed.inheritedDescriptors = std::string(record.substr(record.find(':') + 1));
    records.push_back(std::move(parsed));
  }
  return records;
}

class ProcessTest : public ::testing::Test {
 protected:
  ProcessTest() {
    _home.environment().set("QUELLORA_PROBE_OUTPUT", _output);
    _home.environment().unset("QUELLORA_PROBE_STATUS");
  }
  TemporaryHome _home;
  // Members are initialized in order of declaration, so _home has to stay above this line.
  const std::string _output = _home / "probe.out";
};

TEST_F(ProcessTest, PassesEveryArgumentLiterallyWithoutAShell) {
  // A shell would expand, split or drop several of these. The probe must get them unchanged,
  // including the empty one.
  const std::vector<std::string> arguments = {
      "two words", "\"double\" and 'single' quotes", "$HOME", "`id`", "a;b|c&&d", "*", "", "back\\slash", "-j"};
  const auto end = Process::run(QUELLORA_ARGUMENT_PROBE, arguments);
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, (Process::Termination{Process::TerminationReason::Exit, 0}));
  const auto records = probeRecords(_output);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].arguments, arguments);
}

TEST_F(ProcessTest, ReportsTheExitStatusAndAnEndingSignal) {
  _home.environment().set("QUELLORA_PROBE_STATUS", "3");
  EXPECT_EQ(Process::run(QUELLORA_ARGUMENT_PROBE, {}), (Process::Termination{Process::TerminationReason::Exit, 3}));

  // The shell replaces $$ with its own process number and so ends itself by the signal. The status
  // then holds the signal's number, not an exit code.
  EXPECT_EQ(Process::run("sh", {"-c", "kill -TERM $$"}),
            (Process::Termination{Process::TerminationReason::UncaughtSignal, SIGTERM}))
      << "a name without a folder is looked up in PATH";
}

TEST_F(ProcessTest, AProgramThatCannotStartIsAnErrorNotAnExitStatus) {
  Error error;
  EXPECT_FALSE(Process::run(_home / "no-such-program", {}, &error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_NE(error.localizedDescription.find("no-such-program"), std::string::npos);

  EXPECT_FALSE(Process::run("quellora-no-such-program-in-path", {}, &error));
  EXPECT_EQ(error.code, ENOENT);

  const std::string notExecutable = _home / "plain.txt";
  // A new file gets no execute permission, so the start fails despite the valid script inside.
  std::ofstream(notExecutable) << "#!/bin/sh\nexit 0\n";
  EXPECT_FALSE(Process::run(notExecutable, {}, &error));
  EXPECT_EQ(error.code, EACCES);

  Process neverLaunched(QUELLORA_ARGUMENT_PROBE, {});
  EXPECT_EQ(neverLaunched.processIdentifier(), 0);
  // Without a child there is nothing to wait for, and -1 marks that no exit status exists.
  EXPECT_EQ(neverLaunched.waitUntilExit().status, -1);
}

TEST_F(ProcessTest, TheChildInheritsNoOtherDescriptors) {
  const int leaky = ::open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // The probe lists only descriptors above 2, so a lower number would make the test pass without
  // proving anything.
  ASSERT_GE(leaky, 3);
  ASSERT_TRUE(Process::run(QUELLORA_ARGUMENT_PROBE, {"x"}));
  ::close(leaky);
  const auto records = probeRecords(_output);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].inheritedDescriptors, "");
}

TEST_F(ProcessTest, WaitingTwiceGivesTheSameAnswerAndARunningChildCannotBeLaunchedAgain) {
  _home.environment().set("QUELLORA_PROBE_STATUS", "5");
  Process process(QUELLORA_ARGUMENT_PROBE, {"once"});
  ASSERT_TRUE(process.launch());
  EXPECT_GT(process.processIdentifier(), 0);
  Error error;
  // The child may already have finished, but it hasn't been waited for yet, so a second launch is
  // still refused.
  EXPECT_FALSE(process.launch(&error));
  EXPECT_EQ(error.code, EBUSY);
  EXPECT_EQ(process.waitUntilExit().status, 5);
  // The system hands out a child's status only once, so the second answer has to come from a
  // stored result.
  EXPECT_EQ(process.waitUntilExit().status, 5);
  EXPECT_EQ(probeRecords(_output).size(), 1u);
}

}  // namespace
}  // namespace foundation
