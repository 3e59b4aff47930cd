/*
 * Checks the log's three ways out: registered output files, standard error and syslog. Messages
 * are caught in temporary files that are unlinked at once and read back through their descriptors,
 * then compared with regular expressions for the complete line. Outputs and filter mask belong to
 * the whole process, so the fixture registers one output, closes the mask to syslog and puts both
 * back. Tests that catch standard error restore it before their expectations run, which keeps
 * failure messages out of the capture.
 */
#include "foundation/SystemLog.h"

#include <errno.h>
#include <fcntl.h>
#include <syslog.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace foundation {
namespace {

// Rewinds first, because writing has left the descriptor's offset at the end. Reading to the end
// leaves it there again. A read error ends the loop like the end of the file, and the text so far
// is returned.
std::string readAll(int fd) {
  std::string text;
  char buffer[4096];
  lseek(fd, 0, SEEK_SET);
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  return text;
}

// A final newline does not open another line: "a\nb\n" gives two lines and an empty text none. A
// last line without a newline is counted as well.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

// Puts a backslash before each character with a meaning in a regular expression, so
// "[Transmitter]" matches literally. The hyphen in "-50" needs none, being special only inside
// brackets.
std::string escapedForRegex(std::string_view text) {
  static const std::string kSpecial = R"(\^$.|?*+()[]{})";
  std::string out;
  for (char c : text) {
    if (kSpecial.find(c) != std::string::npos) out += '\\';
    out += c;
  }
  return out;
}

// A temporary file registered as an additional output for the test's duration, with the filter
// mask restored afterwards. The mask is closed to syslog by default so that the tests do not
// write into the machine's system log.
class SystemLogOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before the mask is closed, otherwise TearDown() would restore 0 and
    // FilterDecidesWhatReachesSyslog could not find the default.
    _savedMask = SystemLog::filterMask();
    SystemLog::setFilterMask(0);
    // An array and not a pointer to a literal, because mkstemp writes the chosen name over the X
    // characters.
    char path[] = "/tmp/systemlog-test-XXXXXX";
    _fd = mkstemp(path);
    ASSERT_GE(_fd, 0);
    // The file lives on until its descriptor is closed, so nothing stays behind in /tmp even when
    // a test fails.
    unlink(path);
    SystemLog::addOutputFile(_fd);
  }
  void TearDown() override {
    // Unregistered before it is closed, so that no later message is written to a descriptor number
    // that may already belong to another file.
    SystemLog::removeOutputFile(_fd);
    close(_fd);
    SystemLog::setFilterMask(_savedMask);
  }
  std::vector<std::string> outputLines() const { return linesOf(readAll(_fd)); }

  // Matches a line such as "Mar  7 09:05:02 host program[123] <Notice>: text". A one-digit day is
  // padded with a space, and seconds may reach 60 for a leap second. Program name and process
  // number must be those of this test process.
  static std::regex standardLine(std::string_view level, std::string_view text) {
    return std::regex("(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [ 123][0-9] [0-2][0-9]:[0-5][0-9]:[0-6][0-9] "
                      "[^ ]+ " +
                      escapedForRegex(program_invocation_short_name) + "\\[" + std::to_string(getpid()) + "\\] <" +
                      std::string(level) + ">: " + escapedForRegex(text));
  }

  int _fd = -1;
  int _savedMask = 0;
};

TEST_F(SystemLogOutputTest, OutputFileGetsEveryMessageInTheStandardForm) {
  SystemLog::log(5, "Application: Quellora \xe2\x99\xa5");
  SystemLog::log(3, "Unable to create log file");
  // Levels above 7 are named Debug. All three messages are expected in the file although the mask
  // is 0, since the filter does not apply to output files.
  SystemLog::log(9, "deep detail");
  const auto lines = outputLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(std::regex_match(lines[0], standardLine("Notice", "Application: Quellora \xe2\x99\xa5"))) << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], standardLine("Error", "Unable to create log file"))) << lines[1];
  EXPECT_TRUE(std::regex_match(lines[2], standardLine("Debug", "deep detail"))) << lines[2];
}

TEST_F(SystemLogOutputTest, PlainLogGoesToStandardErrorButNotToTheOutputFile) {
  char path[] = "/tmp/systemlog-stderr-XXXXXX";
  const int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
  unlink(path);
  // Keeps a second descriptor for the real standard error, which dup2 is about to replace.
  const int savedStderr = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  plainLogText("[Transmitter] Audio conversion failed: -50 \xe2\x80\xa6");
  PlainLog("Incorrect message format: %@", "{}");
  // Restored before anything is checked, so the captured file holds just the two messages.
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);

  const auto lines = linesOf(readAll(capture));
  close(capture);
  ASSERT_EQ(lines.size(), 2u);
  // Unlike the standard form, this one has a full date with milliseconds and neither host nor
  // level.
  const std::string prefix = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3} " +
                             escapedForRegex(program_invocation_short_name) + "\\[" + std::to_string(getpid()) + "\\] ";
  EXPECT_TRUE(std::regex_match(lines[0], std::regex(prefix + escapedForRegex("[Transmitter] Audio conversion failed: -50 \xe2\x80\xa6"))))
      << lines[0];
  EXPECT_TRUE(std::regex_match(lines[1], std::regex(prefix + escapedForRegex("Incorrect message format: {}")))) << lines[1];
  EXPECT_TRUE(outputLines().empty());
}

// A bounded output loses its oldest lines first and stays within its limit; the newest stay whole,
// in order, from a line's start.
TEST_F(SystemLogOutputTest, ABoundedOutputKeepsItsNewestLinesWithinItsLimit) {
  char path[] = "/tmp/systemlog-bounded-XXXXXX";
  const int bounded = mkstemp(path);
  ASSERT_GE(bounded, 0);
  unlink(path);
  constexpr std::size_t kLimit = 4096;
  SystemLog::addOutputFile(bounded, kLimit);
  // A line in the standard form takes at least 40 bytes, so 300 of them need 12000 or more and
  // must overrun the limit of 4096.
  for (int line = 0; line < 300; ++line) SystemLog::log(5, "line " + std::to_string(line));
  SystemLog::removeOutputFile(bounded);
  const std::string text = readAll(bounded);
  close(bounded);

  EXPECT_LE(text.size(), kLimit);
  const auto lines = linesOf(text);
  // Without this, an output that lost everything would pass the loop below unchecked.
  ASSERT_FALSE(lines.empty());
  const int first = 300 - static_cast<int>(lines.size());
  EXPECT_GT(first, 0);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_TRUE(std::regex_match(lines[i], standardLine("Notice", "line " + std::to_string(first + static_cast<int>(i)))))
        << lines[i];
  }
  // The unbounded output beside it has every line.
  EXPECT_EQ(outputLines().size(), 300u);
}

TEST_F(SystemLogOutputTest, RemovedOutputGetsNothingMore) {
  SystemLog::log(5, "kept");
  // TearDown() removes the same descriptor again, so removing an output that is no longer
  // registered has to be harmless.
  SystemLog::removeOutputFile(_fd);
  SystemLog::log(5, "not written");
  const auto lines = outputLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("kept"), std::string::npos);
}

TEST_F(SystemLogOutputTest, LinesFromManyThreadsNeverMix) {
  constexpr int kThreads = 8;
  constexpr int kMessages = 200;
  const std::string padding(300, 'x');  // long lines make torn writes likely if they could happen
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The thread number is copied because the loop goes on changing it. The padding may be shared
    // by reference, as it is only read and outlives the joined threads.
    threads.emplace_back([t, &padding] {
      for (int m = 0; m < kMessages; ++m) {
        SystemLog::log(5, "thread " + std::to_string(t) + " message " + std::to_string(m) + " " + padding);
      }
    });
  }
  for (auto& thread : threads) thread.join();

  const auto lines = outputLines();
  ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages));
  // Exactly 300 x characters up to the end of the line: a line cut short or run into another does
  // not match.
  const std::regex form("^.* <Notice>: thread ([0-9]+) message ([0-9]+) x{300}$");
  std::set<std::pair<int, int>> seen;
  for (const auto& text : lines) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(text, match, form)) << text;
    seen.emplace(std::stoi(match[1]), std::stoi(match[2]));
  }
  // 8 * 200 = 1600 different pairs in 1600 lines mean that no message was lost and none written
  // twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kMessages));
}

TEST(SystemLogTest, LevelNames) {
  const char* const expected[] = {"Emergency", "Alert", "Critical", "Error", "Warning",
                                  "Notice",    "Info",  "Debug",    "Debug", "Debug"};
  for (unsigned level = 0; level < 10; ++level) EXPECT_STREQ(SystemLog::levelName(level), expected[level]);
  EXPECT_STREQ(SystemLog::levelName(1000), "Debug");
}

// syslog's own LOG_PERROR option copies what reaches syslog onto standard error, which shows
// what the filter lets through.
TEST(SystemLogTest, FilterDecidesWhatReachesSyslog) {
  // 0x3f has bits 0 to 5 set, which lets Emergency to Notice through and holds back Info (6) and
  // Debug (7).
  EXPECT_EQ(SystemLog::filterMask(), 0x3f);
  const int savedMask = SystemLog::filterMask();
  char path[] = "/tmp/systemlog-filter-XXXXXX";
  const int capture = mkstemp(path);
  ASSERT_GE(capture, 0);
  unlink(path);
  const int savedStderr = dup(STDERR_FILENO);
  dup2(capture, STDERR_FILENO);
  openlog("quellora-filter-test", LOG_PERROR, LOG_USER);

  SystemLog::setFilterMask(1 << 5);  // Notice only, so nothing but the test's own lines goes out
  SystemLog::log(5, "passes at notice");
  SystemLog::log(6, "info is filtered");
  // The same level was held back a moment ago, so the mask alone makes the difference.
  SystemLog::setFilterMask(1 << 6);
  SystemLog::log(6, "info passes now");
  SystemLog::setFilterMask(1 << 7);
  // Level 12 has no bit of its own in this mask; it passes because it is treated as 7.
  SystemLog::log(12, "above seven counts as debug");

  closelog();
  dup2(savedStderr, STDERR_FILENO);
  close(savedStderr);
  // Later tests in this process share the mask, so the default has to be back before this one
  // ends.
  SystemLog::setFilterMask(savedMask);
  const std::string text = readAll(capture);
  close(capture);
  EXPECT_NE(text.find("passes at notice"), std::string::npos) << text;
  EXPECT_EQ(text.find("info is filtered"), std::string::npos) << text;
  EXPECT_NE(text.find("info passes now"), std::string::npos) << text;
  EXPECT_NE(text.find("above seven counts as debug"), std::string::npos) << text;
}

}  // namespace
}  // namespace foundation
