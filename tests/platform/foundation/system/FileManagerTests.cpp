/*
 * Exercises FileManager on real files: creating, listing, removing and copying items, reading
 * bytes and text, atomic replacement and the standard folders. Each test gets its own fixture,
 * whose temporary home holds the paths it works on and the environment settings that the folder
 * lookups read. Failures are checked through the returned value and, where the cause matters, the
 * errno value in Error. One test starts the separate writer program through Process and kills it
 * to see what a broken-off write leaves behind.
 */
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "TemporaryHome.h"
#include "foundation/FileManager.h"
#include "foundation/Process.h"

namespace foundation {
namespace {

using testing::TemporaryHome;

// The temporary stream is closed at the end of the statement, so the text is in the file when this
// returns. Missing parent folders are not created, and a failed write goes unreported.
void writeText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A failed read gives "<missing>" rather than an empty string, so it can't pass for an empty file
// in a comparison.
std::string readText(const std::string& path) {
  auto bytes = FileManager::readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string("<missing>");
}

std::vector<std::string> sorted(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  return names;
}

class FileManagerTest : public ::testing::Test {
 protected:
  TemporaryHome _home;
};

TEST_F(FileManagerTest, CreatesIntermediateFoldersAndRefusesAFileInTheWay) {
  const std::string deep = _home / "a/b/c";
  EXPECT_FALSE(FileManager::exists(deep));
  ASSERT_TRUE(FileManager::createDirectory(deep));
  EXPECT_TRUE(FileManager::isDirectory(deep));
  EXPECT_TRUE(FileManager::createDirectory(deep)) << "an existing folder is success";

  writeText(_home / "file", "x");
  EXPECT_TRUE(FileManager::exists(_home / "file"));
  EXPECT_FALSE(FileManager::isDirectory(_home / "file"));
  Error error;
  EXPECT_FALSE(FileManager::createDirectory(_home / "file", &error));
  EXPECT_EQ(error.domain, "NSPOSIXErrorDomain");
  EXPECT_NE(error.code, 0);
  // Here the plain file stands where a parent folder is needed, so the call must fail and leave
  // the file's content alone.
  EXPECT_FALSE(FileManager::createDirectory(_home / "file/sub"));
  EXPECT_EQ(readText(_home / "file"), "x");
}

TEST_F(FileManagerTest, ListsNamesIncludingHiddenOnes) {
  FileManager::createDirectory(_home / "list/sub");
  writeText(_home / "list/a.js", "");
  writeText(_home / "list/.hidden", "");
  const auto names = FileManager::contentsOfDirectory(_home / "list");
  ASSERT_TRUE(names);
  // The expected names are in sorted order because the listing is compared without relying on the
  // order the folder returns. The entries "." and ".." must not appear.
  EXPECT_EQ(sorted(*names), (std::vector<std::string>{".hidden", "a.js", "sub"}));

  Error error;
  EXPECT_FALSE(FileManager::contentsOfDirectory(_home / "missing", &error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_FALSE(FileManager::contentsOfDirectory(_home / "list/a.js"));
}

TEST_F(FileManagerTest, RemovesFilesFoldersAndLinksButNotLinkTargets) {
  FileManager::createDirectory(_home / "tree/inner");
  writeText(_home / "tree/inner/f", "x");
  writeText(_home / "target", "kept");
  std::filesystem::create_symlink(_home / "target", _home / "link");

  EXPECT_TRUE(FileManager::removeItem(_home / "link"));
  EXPECT_EQ(readText(_home / "target"), "kept");
  EXPECT_TRUE(FileManager::removeItem(_home / "tree"));
  EXPECT_FALSE(FileManager::exists(_home / "tree"));

  Error error;
  // Removing something that is already gone is an error, unlike creating a folder that already
  // exists.
  EXPECT_FALSE(FileManager::removeItem(_home / "tree", &error));
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, CopiesFilesAndFoldersWithoutReplacing) {
  FileManager::createDirectory(_home / "src/inner");
  writeText(_home / "src/inner/f.js", "script");
  writeText(_home / "src/top", "top");
  ::chmod((_home / "src/top").c_str(), 0750);
  // The link's target is relative, so the copied link points to the copy of top beside it.
  // Checking is_symlink shows that the link itself was copied and not the file behind it.
  std::filesystem::create_symlink("top", _home / "src/alias");

  ASSERT_TRUE(FileManager::copyItem(_home / "src", _home / "dst"));
  EXPECT_EQ(readText(_home / "dst/inner/f.js"), "script");
  EXPECT_EQ(readText(_home / "dst/top"), "top");
  EXPECT_TRUE(std::filesystem::is_symlink(_home / "dst/alias"));
  struct stat info;
  ASSERT_EQ(::stat((_home / "dst/top").c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions, which the copy must take over
  // from the source.
  EXPECT_EQ(info.st_mode & 0777, 0750u);

  ASSERT_TRUE(FileManager::copyItem(_home / "src/top", _home / "single"));
  EXPECT_EQ(readText(_home / "single"), "top");

  writeText(_home / "occupied", "mine");
  Error error;
  EXPECT_FALSE(FileManager::copyItem(_home / "src/top", _home / "occupied", &error));
  EXPECT_EQ(error.code, EEXIST);
  EXPECT_EQ(readText(_home / "occupied"), "mine");
  EXPECT_FALSE(FileManager::copyItem(_home / "src", _home / "dst")) << "an existing folder is not merged into";
  // A folder can't be copied into itself, as the copy would become part of its own source. The
  // call is refused before the destination appears.
  EXPECT_FALSE(FileManager::copyItem(_home / "src", _home / "src/inner/again", &error));
  EXPECT_EQ(error.code, EINVAL);
  EXPECT_FALSE(FileManager::exists(_home / "src/inner/again"));
  EXPECT_FALSE(FileManager::copyItem(_home / "missing", _home / "elsewhere"));
  EXPECT_FALSE(FileManager::exists(_home / "elsewhere"));
}

TEST_F(FileManagerTest, ReadsBytesAndOnlyValidUtf8AsText) {
  writeText(_home / "text", "gr\xC3\xBC\xC3\x9F");
  writeText(_home / "latin1", "gr\xFC\xDF");
  // The explicit length is needed because the literal begins with a zero byte. Without it the
  // string would end there and be empty.
  writeText(_home / "binary", std::string("\0\x01\xFF", 3));

  EXPECT_EQ(FileManager::readTextFile(_home / "text"), "gr\xC3\xBC\xC3\x9F");
  Error error;
  // In Latin-1 the two letters are the single bytes FC and DF, which don't form valid UTF-8, so
  // reading as text fails with EILSEQ.
  EXPECT_FALSE(FileManager::readTextFile(_home / "latin1", &error));
  EXPECT_EQ(error.code, EILSEQ);
  EXPECT_EQ(FileManager::readFile(_home / "binary"), (Data{0x00, 0x01, 0xFF}));
  EXPECT_FALSE(FileManager::readFile(_home / "missing", &error));
  EXPECT_EQ(error.code, ENOENT);
}

TEST_F(FileManagerTest, AtomicWriteReplacesKeepsPermissionsAndLeavesNoTemporaryFile) {
  const std::string path = _home / "settings.plist";
  ASSERT_TRUE(FileManager::writeAtomically(path, std::string_view("first")));
  ::chmod(path.c_str(), 0600);
  ASSERT_TRUE(FileManager::writeAtomically(path, std::string_view("second, longer")));
  EXPECT_EQ(readText(path), "second, longer");
  struct stat info;
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // The folder tmp belongs to the temporary home. A leftover from the replacement beside the
  // target would show up as a third name.
  EXPECT_EQ(sorted(FileManager::contentsOfDirectory(_home.path()).value()),
            (std::vector<std::string>{"settings.plist", "tmp"}));

  Error error;
  EXPECT_FALSE(FileManager::writeAtomically(_home / "no/such/folder/file", std::string_view("x"), &error));
  EXPECT_EQ(error.code, ENOENT);
}

// A writer killed at random moments while it replaces a large file: every time, the file holds
// one whole version (all 'A' or all 'B' at full size), never a torn mix or a truncated file.
TEST_F(FileManagerTest, AWriterKilledMidWriteLeavesOldOrNewContentNeverAMix) {
  constexpr std::size_t kSize = 4 * 1024 * 1024;
  const std::string path = _home / "big.bin";
  // A complete file has to exist first, since the writer may be killed before it finishes its
  // first replacement.
  ASSERT_TRUE(FileManager::writeAtomically(path, Data(kSize, 'A')));
  // The fixed seed gives the same series of delays in each run, though where the kill lands still
  // depends on scheduling.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> delayMs(1, 40);
  for (int round = 0; round < 12; ++round) {
    Process writer(QUELLORA_ATOMIC_WRITER, {path, std::to_string(kSize)});
    ASSERT_TRUE(writer.launch());
    std::this_thread::sleep_for(std::chrono::milliseconds(delayMs(random)));
    ::kill(writer.processIdentifier(), SIGKILL);
    // Waiting until the writer has ended makes sure that nothing changes the file while it is read
    // below.
    const Process::Termination end = writer.waitUntilExit();
    // The writer loops until killed and returns by itself only on bad arguments or a failed write.
    // A normal exit would mean the round tested nothing.
    ASSERT_EQ(end.reason, Process::TerminationReason::UncaughtSignal) << "the writer stopped by itself";

    const auto bytes = FileManager::readFile(path);
    ASSERT_TRUE(bytes);
    ASSERT_EQ(bytes->size(), kSize) << "round " << round;
    // The size check above has ruled out an empty file, so front is valid here.
    const std::uint8_t first = bytes->front();
    ASSERT_TRUE(first == 'A' || first == 'B');
    ASSERT_TRUE(std::all_of(bytes->begin(), bytes->end(), [first](std::uint8_t b) { return b == first; }))
        << "mixed content in round " << round;
  }
}

TEST_F(FileManagerTest, StandardFoldersFollowTheEnvironment) {
  EXPECT_EQ(FileManager::homeDirectory(), _home.path());
  EXPECT_EQ(FileManager::applicationSupportDirectory(), _home / "data");
  EXPECT_EQ(FileManager::configurationDirectory(), _home / "config");
  EXPECT_EQ(FileManager::temporaryDirectory(), _home / "tmp");

  // Unset or relative XDG settings fall back to the folders under home.
  _home.environment().unset("XDG_DATA_HOME");
  // The XDG rules accept only absolute paths, so this value must be ignored and not joined to the
  // home or the working folder.
  _home.environment().set("XDG_CONFIG_HOME", "relative/config");
  _home.environment().unset("TMPDIR");
  EXPECT_EQ(FileManager::applicationSupportDirectory(), _home / ".local/share");
  EXPECT_EQ(FileManager::configurationDirectory(), _home / ".config");
  EXPECT_EQ(FileManager::temporaryDirectory(), "/tmp");
}

}  // namespace
}  // namespace foundation
