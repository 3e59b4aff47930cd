/*
 * Checks how a bundle is read from disk: its information dictionary, resource paths, translated
 * strings and the choice of the main bundle. Each test gets a temporary home with a fixture bundle
 * inside it and builds Bundle objects on that path, often rewriting a file or the language first
 * and then making a new Bundle to see the change. The main bundle is shared by the whole process,
 * so the test that names it through the environment resets it before and after use. Finding it
 * from an executable's path needs a real process, so the last test copies a probe program into
 * place, runs it and reads back its output file.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "BundleFixture.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/Format.h"
#include "foundation/Process.h"

namespace foundation {
namespace {

using testing::BundleFixture;
using testing::TemporaryHome;

// The search resumes one character after each hit, so overlapping matches count too: "aa" occurs
// twice in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

class BundleTest : public ::testing::Test {
 protected:
  // Tests start in German unless they choose otherwise. The fixture's folder is plain "de.lproj",
  // so finding its texts under de_DE.UTF-8 also shows that region and encoding do not get in the
  // way.
  BundleTest() { setLanguage("de_DE.UTF-8"); }
  // LANGUAGE, LC_ALL and LC_MESSAGES take precedence over LANG by convention, so they are cleared
  // first. Otherwise the settings of the machine running the tests would decide the language.
  void setLanguage(const std::string& locale) {
    _home.environment().unset("LANGUAGE");
    _home.environment().unset("LC_ALL");
    _home.environment().unset("LC_MESSAGES");
    _home.environment().set("LANG", locale);
  }
  // Must stay above _fixture, which is built from it: members are constructed in this order and
  // destroyed in reverse.
  TemporaryHome _home;
  BundleFixture _fixture{_home};
};

TEST_F(BundleTest, InfoValuesAsWritten) {
  const Bundle bundle(_fixture.path());
  EXPECT_EQ(bundle.bundlePath(), _fixture.path());
  EXPECT_EQ(bundle.bundleIdentifier(), "com.example.Fixture");
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleName"), Value("Fixture"));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("CFBundleVersion"), Value("42")) << "the raw string, not a number";
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("NSPrincipleClass"), Value("NSApplication"));
  EXPECT_EQ(bundle.objectForInfoDictionaryKey("LSUIElement"), Value(true));
  EXPECT_TRUE(bundle.objectForInfoDictionaryKey("NoSuchKey").isNone());
  // The five values read above are the whole dictionary, so asking for "NoSuchKey" has not added
  // an entry.
  EXPECT_EQ(bundle.infoDictionary().size(), 5u);
}

TEST_F(BundleTest, MissingOrMalformedInfoGivesAnEmptyDictionary) {
  // A path with nothing behind it still makes a usable Bundle. Its dictionary is empty and its
  // identifier absent.
  const Bundle missing(_home / "Nothing.app");
  EXPECT_TRUE(missing.infoDictionary().empty());
  EXPECT_FALSE(missing.bundleIdentifier());

  _fixture.write("Contents/Info.plist", "<plist><dict><key>unterminated");
  ::testing::internal::CaptureStderr();
  const Bundle malformed(_fixture.path());
  // The capture ends before infoDictionary() is called, so the report has to come while the Bundle
  // is being constructed.
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(malformed.infoDictionary().empty());
  EXPECT_NE(log.find("Info.plist"), std::string::npos) << log;

  // This property list is well formed but has an array at its root, so it is the kind of value
  // that rules it out, not the parsing.
  _fixture.write("Contents/Info.plist", "<plist><array><string>x</string></array></plist>");
  EXPECT_TRUE(Bundle(_fixture.path()).infoDictionary().empty()) << "a list is not an information dictionary";
}

TEST_F(BundleTest, ResourcesByNameAndTypeWithExactCase) {
  const Bundle bundle(_fixture.path());
  EXPECT_EQ(bundle.resourcePath(), _fixture.path() + "/Contents/Resources");
  EXPECT_EQ(bundle.pathForResource("__launcher", "html"), _fixture.resource("__launcher.html"));
  // The fixture holds both a.js and a.JS, so a lookup that ignored case would return the wrong one
  // of the two.
  EXPECT_EQ(bundle.pathForResource("a", "js"), _fixture.resource("a.js"));
  EXPECT_EQ(bundle.pathForResource("a", "JS"), _fixture.resource("a.JS"));
  // With an empty type the name is taken as the complete file name and no dot is added.
  EXPECT_EQ(bundle.pathForResource("b.json", ""), _fixture.resource("b.json"));
  EXPECT_FALSE(bundle.pathForResource("bookmarks", "plist"));
  EXPECT_FALSE(bundle.pathForResource("", "js"));

  auto names = bundle.contentsOfResourceFolder();
  ASSERT_TRUE(names);
  // The listing is sorted because its order is not part of what is checked. Sorting goes by byte
  // value: "B" comes before "_", and "_" before "a", while "a.JS" precedes "a.js".
  std::sort(names->begin(), names->end());
  EXPECT_EQ(*names, (std::vector<std::string>{"Base.lproj", "__launcher.html", "a.JS", "a.js", "b.json", "de.lproj",
                                              "en.lproj"}));
  // A missing resource folder gives no list at all, which callers can tell apart from an empty
  // folder.
  EXPECT_FALSE(Bundle(_home / "Nothing.app").contentsOfResourceFolder());
}

TEST_F(BundleTest, LocalizedStringsFallBackFromTheUsersLanguageToEnglishToBase) {
  const Bundle bundle(_fixture.path());
  // Each key below is found one step further along: in German, then English, then Base, and at
  // last nowhere, where the key itself is returned.
  EXPECT_EQ(bundle.localizedString("Pause"), "Pausieren");
  EXPECT_EQ(bundle.localizedString("Only English"), "English text");
  EXPECT_EQ(bundle.localizedString("Only Base"), "Base text");
  EXPECT_EQ(bundle.localizedString("Not in any table"), "Not in any table");
  // The second argument picks another table. If no such table exists the key comes back, just as
  // for a missing entry.
  EXPECT_EQ(bundle.localizedString("Go", "Menus"), "Gehe zu");
  EXPECT_EQ(bundle.localizedString("Go", "NoSuchTable"), "Go");

  setLanguage("fr_FR.UTF-8");
  const Bundle french(_fixture.path());
  EXPECT_EQ(french.localizedString("Pause"), "Pause") << "no French table: English";
  // The "C" locale names no language, yet the English table is still consulted.
  setLanguage("C");
  EXPECT_EQ(Bundle(_fixture.path()).localizedString("Only English"), "English text");
}

TEST_F(BundleTest, ATranslationMayReorderPositionalArguments) {
  const std::string key = "Device \"%1$@\": %2$@";
  const Bundle german(_fixture.path());
  // The German text puts %2$@ before %1$@, so the same two arguments come out as "timeout" first
  // and "Kitchen" second. The caller passes them in one fixed order whatever the language.
  EXPECT_EQ(format(german.localizedString(key), "Kitchen", "timeout"), "timeout (Ger\xC3\xA4t \"Kitchen\")");
  setLanguage("en_GB.UTF-8");
  const Bundle english(_fixture.path());
  EXPECT_EQ(format(english.localizedString(key), "Kitchen", "timeout"), "Device \"Kitchen\": timeout");
}

TEST_F(BundleTest, TablesAreReadOnceAndAMalformedOneIsReportedOnce) {
  const Bundle bundle(_fixture.path());
  EXPECT_EQ(bundle.localizedString("Pause"), "Pausieren");
  _fixture.write("Contents/Resources/de.lproj/Localizable.strings", "\"Pause\" = \"Anhalten\";\n");
  EXPECT_EQ(bundle.localizedString("Pause"), "Pausieren") << "the table was read once";
  // The read table belongs to one Bundle object: a new one on the same path reads the file again
  // and sees the new text.
  EXPECT_EQ(Bundle(_fixture.path()).localizedString("Pause"), "Anhalten");

  // The first entry has no semicolon and the second no value. The table is dropped as a whole, so
  // even "Anhalten" is not used and the lookup moves on to the English "Pause".
  _fixture.write("Contents/Resources/de.lproj/Localizable.strings", "\"Pause\" = \"Anhalten\"\n\"x\" = ");
  const Bundle broken(_fixture.path());
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(broken.localizedString("Pause"), "Pause") << "a malformed table counts as empty";
  EXPECT_EQ(broken.localizedString("Only English"), "English text");
  const std::string log = ::testing::internal::GetCapturedStderr();
  // Both lookups above pass through the broken German table, but only one report appears, so the
  // failure is remembered like a table that was read.
  EXPECT_EQ(occurrences(log, "de.lproj/Localizable.strings"), 1u) << log;
}

TEST_F(BundleTest, TheMainBundleCanBeNamedByTheEnvironment) {
  _home.environment().set("QUELLORA_BUNDLE", _fixture.path());
  // The variable has to be set before this reset, so that the next main() call chooses its bundle
  // with it in place. The reset at the end drops a main bundle that lies in this test's temporary
  // folder.
  Bundle::resetMainForTesting();
  EXPECT_EQ(Bundle::main().bundlePath(), _fixture.path());
  EXPECT_EQ(Bundle::main().bundleIdentifier(), "com.example.Fixture");
  Bundle::resetMainForTesting();
}

// The probe copied to `executable` reports the main bundle it finds from its own path.
std::vector<std::string> probeFrom(TemporaryHome& home, const std::string& executable) {
  std::filesystem::create_directories(std::filesystem::path(executable).parent_path());
  // The program is copied, not run where it was built, because its own location is what decides
  // the answer.
  std::filesystem::copy_file(QUELLORA_BUNDLE_PROBE, executable, std::filesystem::copy_options::overwrite_existing);
  const std::string output = home / "probe.out";
  // The child learns where to write through the inherited environment, which also carries the
  // language chosen by the fixture.
  home.environment().set("QUELLORA_PROBE_OUTPUT", output);
  const auto end = Process::run(executable, {});
  EXPECT_EQ(end, (Process::Termination{Process::TerminationReason::Exit, 0}));
  std::vector<std::string> lines;
  std::ifstream in(output);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // Removed so that a later run that wrote nothing cannot pass by having this run's lines read
  // again.
  std::filesystem::remove(output);
  return lines;
}

TEST_F(BundleTest, TheMainBundleIsFoundFromTheRunningExecutable) {
  // The variable would name the bundle directly, and the search from the executable's path would
  // not be exercised.
  _home.environment().unset("QUELLORA_BUNDLE");
  EXPECT_EQ(probeFrom(_home, _fixture.path() + "/Contents/MacOS/Fixture"),
            (std::vector<std::string>{_fixture.path(), "com.example.Fixture", "Pausieren"}));

  // Outside a bundle (no Contents/Info.plist above it) the executable's own folder stands in.
  EXPECT_EQ(probeFrom(_home, _home / "plain/Contents/MacOS/tool"),
            (std::vector<std::string>{_home / "plain/Contents/MacOS", "-", "Pause"}));
  // Here the path does not even have the shape of a bundle. The identifier is absent, so the probe
  // prints "-", and with no tables "Pause" stands for itself.
  EXPECT_EQ(probeFrom(_home, _home / "bin/tool"), (std::vector<std::string>{_home / "bin", "-", "Pause"}));
}

}  // namespace
}  // namespace foundation
