/*
 * These tests swap the desktop opener for a probe program that writes the arguments it was given
 * to a file in a temporary home. The fixture points the environment at the probe, a test calls
 * Workspace, and openerCalls() then polls the file and decodes it, so assertions compare exact
 * argument vectors. The environment has to be set before the Workspace call, because that call is
 * what starts the opener.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TemporaryHome.h"
#include "foundation/FileManager.h"
#include "foundation/Workspace.h"

namespace foundation {
namespace {

using testing::TemporaryHome;

class WorkspaceTest : public ::testing::Test {
 protected:
  WorkspaceTest() {
    _home.environment().set("QUELLORA_OPENER", QUELLORA_ARGUMENT_PROBE);
    _home.environment().set("QUELLORA_PROBE_OUTPUT", _output);
    // Cleared so that a value inherited from the surrounding environment cannot reach the probe.
    _home.environment().unset("QUELLORA_PROBE_STATUS");
  }

  // The argument vectors the fake opener received, once `count` of them have arrived (the opener
  // is not waited for, so the test waits for its records).
  std::vector<std::vector<std::string>> openerCalls(std::size_t count) {
    std::vector<std::vector<std::string>> calls;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      // The file is read again from its start on each round, so results of the previous round must
      // go.
      calls.clear();
      const auto bytes = FileManager::readFile(_output);
      std::string text = bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
      // Byte 0x1e ends a record and 0x1f ends each argument: "a\x1fb\x1f\x1e" gives one call {"a",
      // "b"}. A record still being written has no 0x1e yet and is left for a later round.
      for (std::size_t end; (end = text.find('\x1e')) != std::string::npos; text.erase(0, end + 1)) {
        std::vector<std::string> arguments;
        std::string record = text.substr(0, end);
        for (std::size_t field; (field = record.find('\x1f')) != std::string::npos; record.erase(0, field + 1))
          arguments.push_back(record.substr(0, field));
        calls.push_back(std::move(arguments));
      }
      if (calls.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // After 20 seconds this may hold fewer than `count` calls; the caller's comparison then fails
    // and shows what did arrive.
    return calls;
  }

  TemporaryHome _home;
  const std::string _output = _home / "opener.out";
};

// The URL is full of shell syntax, so any pass through a shell would split or change it.
TEST_F(WorkspaceTest, OpensAURLAsOneLiteralArgument) {
  const std::string url = "https://example.com/a?q=1&x=$(id);rm'\"`";
  EXPECT_TRUE(Workspace::openURL(url));
  EXPECT_EQ(openerCalls(1), (std::vector<std::vector<std::string>>{{url}}));
}

TEST_F(WorkspaceTest, RefusesTextThatIsNotAnAbsoluteURL) {
  for (const char* text : {"--help", "-x", "relative/path", "/etc/passwd", "", ":nothing", "1http://x",
                           "http://a b", "http://x\nsecond", "ht tp://x"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(Workspace::openURL(text));
  }
  // Only the valid one reaches the opener.
  EXPECT_TRUE(Workspace::openURL("mailto:someone@example.com"));
  EXPECT_EQ(openerCalls(1), (std::vector<std::vector<std::string>>{{"mailto:someone@example.com"}}));
}

// The opener gets the folder, not the file, and "song list.txt" is never created here. A relative
// path and a missing folder are refused without adding a record.
TEST_F(WorkspaceTest, RevealsTheFolderThatHoldsAFile) {
  FileManager::createDirectory(_home / "Downloads");
  EXPECT_TRUE(Workspace::revealFile(_home / "Downloads/song list.txt"));
  EXPECT_FALSE(Workspace::revealFile("Downloads/relative.txt"));
  EXPECT_FALSE(Workspace::revealFile(_home / "missing/file.txt"));
  EXPECT_EQ(openerCalls(1), (std::vector<std::vector<std::string>>{{_home / "Downloads"}}));
}

// A failed launch must show in the return value of the call itself, even though a running opener
// is not waited for.
TEST_F(WorkspaceTest, AMissingOpenerIsReportedAsFailure) {
  _home.environment().set("QUELLORA_OPENER", _home / "no-such-opener");
  EXPECT_FALSE(Workspace::openURL("https://example.com/"));
  EXPECT_FALSE(Workspace::revealFile(_home / "x"));
}

}  // namespace
}  // namespace foundation
