/*
 * Checks that ZVLocalized looks its keys up in the English strings table the fixture writes into
 * the bundle, and that a key without an entry serves as its own text.
 */
#include "app/ZVLocalized.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "FixtureBundle.h"

namespace quellora {
namespace {

class ZVLocalizedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(_fixture.resources() / "en.lproj");
    _fixture.writeResource("en.lproj/Localizable.strings",
                           "\"AirPlay Device Password\" = \"Password for the AirPlay speaker\";\n"
                           "\"%1$@ by %2$@\" = \"%2$@: %1$@\";\n");
    ::setenv("QUELLORA_BUNDLE", _fixture.bundle().c_str(), 1);
    // Follows the writing of the table and the setting of the variable, so the next lookup starts
    // from this bundle.
    foundation::Bundle::resetMainForTesting();
  }
  void TearDown() override {
    ::unsetenv("QUELLORA_BUNDLE");
    foundation::Bundle::resetMainForTesting();
  }

  testing::FixtureBundle _fixture;
};

TEST_F(ZVLocalizedTest, KeysComeFromTheTableOrBackUnchanged) {
  EXPECT_EQ(ZVLocalized::stringWithKey("AirPlay Device Password"), "Password for the AirPlay speaker");
  EXPECT_EQ(ZVLocalized::stringWithKey("Computer"), "Computer");
}

TEST_F(ZVLocalizedTest, TranslatedFormatsMayReorderTheirArguments) {
  // The translation names its arguments by position, so the second one, "Artist", is printed
  // first.
  EXPECT_EQ(ZVLocalized::stringWithFormat("%1$@ by %2$@", "Song", "Artist"), "Artist: Song");
  // This key has no entry, so the key itself is used as the format.
  EXPECT_EQ(ZVLocalized::stringWithFormat("Quit %@", "Quellora"), "Quit Quellora");
}

}  // namespace
}  // namespace quellora
