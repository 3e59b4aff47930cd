/*
 * Checks how the per-user folder is found, created and filled, and how the bundle's name and
 * versions are read. Each test builds a fixture bundle, arranges its files and then opens a
 * MainBundleScope, which makes that bundle the main one for the calls that follow. The results are
 * judged by the files on disk as well as by the return values.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "FixtureBundle.h"
#include "MainBundleScope.h"
#include "app/ApplicationExtensions.h"
#include "app/ZVApplicationSupport.h"
#include "foundation/Bundle.h"

namespace quellora {
namespace {

using testing::FixtureBundle;
using testing::MainBundleScope;
using testing::readText;

TEST(ZVApplicationSupportTest, PathIsCreatedOnDemandAndRefusedWhenAFileIsInTheWay) {
  FixtureBundle fixture;
  MainBundleScope scope(fixture);
  ASSERT_FALSE(std::filesystem::exists(fixture.perUserFolder()));
  // Asking for the path is what creates the folder, as the check before it shows that it was
  // missing.
  EXPECT_EQ(ZVApplicationSupport::path(), fixture.perUserFolder().string());
  EXPECT_TRUE(std::filesystem::is_directory(fixture.perUserFolder()));

  std::filesystem::remove(fixture.perUserFolder());
  { std::ofstream(fixture.perUserFolder()) << "a file"; }
  // A plain file under the folder's name is neither replaced nor returned, and listing a subfolder
  // fails along with it.
  EXPECT_EQ(ZVApplicationSupport::path(), std::nullopt);
  EXPECT_EQ(ZVApplicationSupport::filesInFolder("System"), std::nullopt);
}

TEST(ZVApplicationSupportTest, NoBundleNameGivesNoFolderRatherThanTheDataFolderItself) {
  FixtureBundle fixture;
  // Removed before the scope opens, so that no name can have been read from the bundle by then.
  std::filesystem::remove(fixture.bundle() / "Contents" / "Info.plist");
  MainBundleScope scope(fixture);
  EXPECT_EQ(ZVApplicationSupport::path(), std::nullopt);
  EXPECT_TRUE(std::filesystem::is_empty(fixture.dataHome()));
}

TEST(ZVApplicationSupportTest, CopiesOnlyResourcesWithTheExactExtension) {
  FixtureBundle fixture;
  fixture.writeResource("a.js", "bundle a");
  fixture.writeResource("b.js", "bundle b");
  fixture.writeResource("c.JS", "upper case");
  fixture.writeResource("d.json", "json");
  MainBundleScope scope(fixture);
  const auto system = fixture.perUserFolder() / "System";
  std::filesystem::create_directories(system);
  { std::ofstream(system / "a.js") << "edited by the user"; }
  { std::ofstream(system / "gone.js") << "no longer in the bundle"; }

  // The copy overwrites a.js, adds b.js and leaves gone.js alone. The extension must match in full
  // and in case, which rules out c.JS and d.json.
  EXPECT_TRUE(ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System"));

  EXPECT_EQ(readText(system / "a.js"), "bundle a");
  EXPECT_EQ(readText(system / "b.js"), "bundle b");
  EXPECT_EQ(readText(system / "gone.js"), "no longer in the bundle");
  EXPECT_FALSE(std::filesystem::exists(system / "c.JS"));
  EXPECT_FALSE(std::filesystem::exists(system / "d.json"));

  auto names = ZVApplicationSupport::filesInFolder("System").value();
  // A directory is listed in no particular order.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.js", "b.js", "gone.js"}));
}

TEST(ZVApplicationSupportTest, CopyWithoutAPerUserFolderTouchesNothing) {
  FixtureBundle fixture;
  fixture.writeResource("a.js", "bundle a");
  MainBundleScope scope(fixture);
  { std::ofstream(fixture.perUserFolder()) << "a file"; }
  const auto before = std::filesystem::current_path();
  // Having nowhere to copy to is still reported as true. A relative "System" would have ended up
  // in the current folder, which the next check rules out.
  EXPECT_TRUE(ZVApplicationSupport::copyResourcesWithExtensionToFolder("js", "System"));
  EXPECT_FALSE(std::filesystem::exists(before / "System"));
}

struct BuildNumberCase {
  const char* version;
  float expected;
};

TEST(ApplicationExtensionsTest, BundleValuesAndBuildNumberReadAsANumber) {
  // The leading number counts and the rest is dropped: "1.2.3" stops at the second dot and gives
  // 1.2, "7b" gives 7, and text without a number gives 0.
  const BuildNumberCase cases[] = {{"42", 42.0f}, {"123", 123.0f}, {"1.2.3", 1.2f}, {"7b", 7.0f}, {"", 0.0f}};
  for (const auto& c : cases) {
    FixtureBundle fixture(c.version);
    MainBundleScope scope(fixture);
    EXPECT_FLOAT_EQ(buildNumber(), c.expected) << c.version;
    EXPECT_EQ(bundleName(), "Quellora");
    EXPECT_EQ(versionString(), "3.1.4");
  }
}

}  // namespace
}  // namespace quellora
