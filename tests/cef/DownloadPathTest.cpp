/*
 * Checks how a name suggested by a page becomes a path in the download folder, and how that folder
 * is found. Each test works in a real temporary folder, removed afterwards, because the results
 * depend on which files exist there.
 */
#include "cef/DownloadManager.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>

namespace cef {
namespace {

namespace fs = std::filesystem;

class DownloadPathTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "cef-downloads-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the writable buffer, and pattern
    // then holds the real name.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    _folder = pattern;
  }
  void TearDown() override { fs::remove_all(_folder); }
  void touch(const std::string& name) { std::ofstream(_folder / name) << "x"; }

  fs::path _folder;
};

TEST_F(DownloadPathTest, PageNamesStayInsideTheFolderAndNeverReplaceAFile) {
  struct Case {
    const char* suggested;
    const char* expected;
  } cases[] = {
      {"song-export.bin", "song-export.bin"},
      {"../../etc/passwd", "passwd"},
      {"/absolute/path.txt", "path.txt"},
      {"dir\\windows.txt", "windows.txt"},
      {"..", "download"},
      {".hidden", "hidden"},
      {"", "download"},
  };
  // Everything up to the last slash or backslash is dropped, then leading dots; if nothing is
  // left, the name is "download". The loop creates no files, so the repeated "download" gets no
  // number.
  for (const auto& c : cases) EXPECT_EQ(uniqueDownloadPath(_folder, c.suggested), _folder / c.expected) << c.suggested;

  touch("song.mp3");
  touch("song (1).mp3");
  // The number goes before the extension, and the first free one is taken: the plain name and (1)
  // exist, so (2) follows.
  EXPECT_EQ(uniqueDownloadPath(_folder, "song.mp3"), _folder / "song (2).mp3");
  touch("notes");
  EXPECT_EQ(uniqueDownloadPath(_folder, "notes"), _folder / "notes (1)");
}

TEST_F(DownloadPathTest, TheUserFolderComesFromTheUserDirsFile) {
  const char* savedHome = std::getenv("HOME");
  const char* savedConfig = std::getenv("XDG_CONFIG_HOME");
  std::string home = savedHome ? savedHome : "";
  std::string config = savedConfig ? savedConfig : "";
  ::setenv("HOME", _folder.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (_folder / "config").c_str(), 1);
  EXPECT_EQ(userDownloadFolder(), _folder / "Downloads");
  fs::create_directories(_folder / "config");
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // next call reads it.
  std::ofstream(_folder / "config" / "user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n";
  EXPECT_EQ(userDownloadFolder(), _folder / "Fetched");
  std::ofstream(_folder / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/\"\n";
  EXPECT_EQ(userDownloadFolder(), _folder / "Downloads") << "the home folder itself is no download folder";
  if (savedHome) ::setenv("HOME", home.c_str(), 1);
  if (savedConfig) ::setenv("XDG_CONFIG_HOME", config.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
}  // namespace cef
