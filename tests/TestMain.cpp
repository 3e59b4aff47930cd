// The main of every test program: before anything runs, home and the XDG folders point into the
// build tree, so that nothing a test does (or a peer it starts) reaches the real user's files.
// Tests narrow them further where they need a folder of their own.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  const std::filesystem::path home = QUELLORA_TEST_HOME;
  const struct {
    const char* variable;
    std::filesystem::path folder;
  } folders[] = {
      {"HOME", home},
      {"XDG_DATA_HOME", home / ".local" / "share"},
      {"XDG_CONFIG_HOME", home / ".config"},
      {"XDG_CACHE_HOME", home / ".cache"},
  };
  for (const auto& entry : folders) {
    std::filesystem::create_directories(entry.folder);
    ::setenv(entry.variable, entry.folder.c_str(), 1);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
