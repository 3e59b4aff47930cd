/*
 * Checks the store of user settings: typed reads and writes, registered fallback values, the file
 * on disk, observers and use from several threads. The store is a shared instance whose file name
 * comes from the main bundle, so the fixture points the main bundle at a temporary one and resets
 * both around each test. A restart is imitated by dropping the shared instance and asking for it
 * again, which makes it read the file anew. What was written is checked either through such a new
 * instance or by parsing the file directly.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "BundleFixture.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/UserDefaults.h"

namespace foundation {
namespace {

using testing::BundleFixture;
using testing::TemporaryHome;

// A file that cannot be read gives an empty string, so comparing it with text that is not empty
// still fails as it should.
std::string fileText(const std::string& path) {
  const auto bytes = FileManager::readFile(path);
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// The stored dictionary, read back independently of UserDefaults.
Dictionary storedDictionary(const std::string& path) {
  const auto bytes = FileManager::readFile(path);
  if (!bytes) return {};
  const auto value = Value::fromPropertyList(*bytes);
  // A missing file, an unparsable one and one that holds another kind of value all give an empty
  // dictionary. A test that expects entries therefore fails in each of these cases.
  return value && value->isDictionary() ? *value->dictionary() : Dictionary{};
}

class UserDefaultsTest : public ::testing::Test {
 protected:
  // The environment comes first, then the bundle, then the defaults, because each depends on the
  // one before: the defaults' file is named after the main bundle, and the main bundle is found
  // through the variable.
  UserDefaultsTest() {
    _home.environment().set("QUELLORA_BUNDLE", _fixture.path());
    Bundle::resetMainForTesting();
    UserDefaults::resetStandardUserDefaults();
  }
  // This body runs before the members are destroyed, so both shared objects are let go while the
  // temporary home still exists, and the next test does not inherit them.
  ~UserDefaultsTest() override {
    UserDefaults::resetStandardUserDefaults();
    Bundle::resetMainForTesting();
  }
  // As after a restart: a new shared instance reads the file again.
  std::shared_ptr<UserDefaults> restarted() {
    // Only the shared reference is dropped. A test that still holds the old instance can go on
    // using it beside the new one.
    UserDefaults::resetStandardUserDefaults();
    return UserDefaults::standardUserDefaults();
  }

  TemporaryHome _home;
  BundleFixture _fixture{_home, "com.example.Defaults"};
  // Built from _home, so it has to be declared after it.
  const std::string _file = _home / "config/com.example.Defaults.plist";
};

TEST_F(UserDefaultsTest, TheFileIsNamedAfterTheBundleIdentifier) {
  EXPECT_EQ(UserDefaults::standardFilePath(), _file);
  _fixture.write("Contents/Info.plist", "<plist><dict/></plist>");
  // The main bundle may hold on to what it read before, so it is reset after each rewrite of
  // Info.plist to make the new identifier count.
  Bundle::resetMainForTesting();
  EXPECT_EQ(UserDefaults::standardFilePath(), _home / "config/Quellora.plist");
  // Used as it stands, this identifier would lead two folders up from "config". It is treated like
  // a missing one and the fixed name is used.
  _fixture.write("Contents/Info.plist",
                 "<plist><dict><key>CFBundleIdentifier</key><string>../../escape</string></dict></plist>");
  Bundle::resetMainForTesting();
  EXPECT_EQ(UserDefaults::standardFilePath(), _home / "config/Quellora.plist") << "never a path out of the folder";
}

TEST_F(UserDefaultsTest, ValuesSurviveARestart) {
  auto defaults = UserDefaults::standardUserDefaults();
  // A dictionary inside a dictionary, so the file has to keep nested values with their types and
  // not only flat ones.
  const Dictionary devices{{"AA:BB", Value(Dictionary{{"Enabled", Value(true)}, {"Volume", Value(0.5)}})}};
  defaults->setObject(Value(devices), "Audio Devices");
  defaults->setObject(Value("1234567890"), "Remote Server ID");
  defaults->setBool(true, "Hide Dock Icon");
  defaults->setInteger(-7, "Count");
  defaults->setDouble(2.25, "Ratio");
  defaults->setURL("https://music.example.com/play", "LastVisited");
  defaults->setObject(Value(Array{Value("a"), Value(1)}), "List");
  EXPECT_TRUE(FileManager::exists(_file)) << "written at once, not at exit";

  auto again = restarted();
  // The old instance is still held here, so a different pointer proves that the values below come
  // from the file and not from the memory of the first instance.
  ASSERT_NE(again, defaults);
  EXPECT_EQ(again->dictionaryForKey("Audio Devices"), devices);
  EXPECT_EQ(again->stringForKey("Remote Server ID"), "1234567890");
  EXPECT_TRUE(again->boolForKey("Hide Dock Icon"));
  EXPECT_EQ(again->integerForKey("Count"), -7);
  EXPECT_DOUBLE_EQ(again->doubleForKey("Ratio"), 2.25);
  // 2.25 can be represented exactly as a float, so narrowing the stored double loses nothing.
  EXPECT_FLOAT_EQ(again->floatForKey("Ratio"), 2.25f);
  EXPECT_EQ(again->urlForKey("LastVisited"), "https://music.example.com/play");
  EXPECT_EQ(again->arrayForKey("List"), (Array{Value("a"), Value(1)}));

  again->removeObject("Count");
  // Storing an empty Value has the same effect as removeObject: after the next restart neither key
  // is there.
  again->setObject(Value(), "Ratio");
  auto third = restarted();
  EXPECT_TRUE(third->objectForKey("Count").isNone());
  EXPECT_TRUE(third->objectForKey("Ratio").isNone());
  EXPECT_EQ(third->stringForKey("Remote Server ID"), "1234567890");
}

TEST_F(UserDefaultsTest, ReadingsOfAbsentAndMismatchedValues) {
  auto defaults = UserDefaults::standardUserDefaults();
  // Absent keys read as false or 0 for plain types and as no value for the others, so only the
  // latter can tell "absent" from "stored as zero".
  EXPECT_FALSE(defaults->boolForKey("Absent"));
  EXPECT_EQ(defaults->integerForKey("Absent"), 0);
  EXPECT_FALSE(defaults->stringForKey("Absent"));
  EXPECT_FALSE(defaults->urlForKey("Absent"));
  defaults->setObject(Value("12 apples"), "Text");
  // A text is read as a number from its leading digits, so "12 apples" gives 12 and the rest is
  // ignored.
  EXPECT_EQ(defaults->integerForKey("Text"), 12);
  EXPECT_FALSE(defaults->dictionaryForKey("Text"));
  EXPECT_FALSE(defaults->arrayForKey("Text"));
  defaults->setInteger(604800, "Interval");
  // A number can be read as a string, here "604800", but that conversion does not extend to URLs.
  EXPECT_EQ(defaults->stringForKey("Interval"), "604800");
  EXPECT_FALSE(defaults->urlForKey("Interval"));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerButAreNeverWritten) {
  auto defaults = UserDefaults::standardUserDefaults();
  // Registered values form a layer below the stored ones and are read by the same conversions: the
  // texts "YES" and "NO" become booleans, and an unsigned number can be read as an integer.
  defaults->registerDefaults({{"Use Media Keys", Value(true)}, {"Show Notifications", Value("YES")},
                              {"Quiet", Value("NO")}, {"Interval", Value(604800u)}});
  EXPECT_TRUE(defaults->boolForKey("Use Media Keys"));
  EXPECT_TRUE(defaults->boolForKey("Show Notifications")) << "the string \"YES\" reads as true";
  EXPECT_FALSE(defaults->boolForKey("Quiet"));
  EXPECT_EQ(defaults->integerForKey("Interval"), 604800);

  defaults->setBool(false, "Use Media Keys");
  EXPECT_FALSE(defaults->boolForKey("Use Media Keys")) << "a stored value wins";
  defaults->setObject(Value("x"), "Other");
  const Dictionary stored = storedDictionary(_file);
  // Four values were registered, but the file holds just the two that were set. A stored false is
  // kept as an entry, since it has to hide the registered true.
  EXPECT_EQ(stored, (Dictionary{{"Use Media Keys", Value(false)}, {"Other", Value("x")}}));

  // Removes the stored value only, so the registration beneath it shows again.
  defaults->removeObject("Use Media Keys");
  EXPECT_TRUE(defaults->boolForKey("Use Media Keys")) << "the registered value is back";
  // The new instance has no registrations, and the key has just left the file, so it reads as
  // absent.
  EXPECT_FALSE(restarted()->boolForKey("Use Media Keys")) << "registrations belong to one run";
}

TEST_F(UserDefaultsTest, ACorruptFileIsReportedOnceAndKeptUntilTheNextWrite) {
  // The damaged file is put in place before any UserDefaults exists, so the folder has to be made
  // here.
  FileManager::createDirectory(_home / "config");
  const std::string garbage = "<?xml version=\"1.0\"?><plist><dict><key>half";
  ASSERT_TRUE(FileManager::writeAtomically(_file, std::string_view(garbage)));

  ::testing::internal::CaptureStderr();
  // The capture already runs when the instance is created, so a report counts whether it comes
  // then or at the first read. The three reads that follow must not add another.
  auto defaults = UserDefaults::standardUserDefaults();
  EXPECT_TRUE(defaults->objectForKey("LastVisited").isNone());
  EXPECT_FALSE(defaults->boolForKey("Hide Dock Icon"));
  EXPECT_FALSE(defaults->stringForKey("NewsLast"));
  const std::string log = ::testing::internal::GetCapturedStderr();
  std::size_t reports = 0;
  // Counts how often the path occurs in the log. A report that named it twice would fail here as
  // well.
  for (std::size_t at = log.find(_file); at != std::string::npos; at = log.find(_file, at + 1)) ++reports;
  EXPECT_EQ(reports, 1u) << log;
  EXPECT_EQ(fileText(_file), garbage) << "reading never rewrites the file";

  defaults->setObject(Value("2026-12-18"), "NewsLast");
  // Nothing could be taken from the damaged content, so the new file holds only the value just
  // set.
  EXPECT_EQ(storedDictionary(_file), (Dictionary{{"NewsLast", Value("2026-12-18")}}));
  EXPECT_EQ(fileText(_file + ".corrupt"), garbage) << "the unreadable content is set aside, not lost";
}

TEST_F(UserDefaultsTest, AFileHoldingSomethingOtherThanADictionaryCountsAsCorrupt) {
  FileManager::createDirectory(_home / "config");
  // The list is valid and parses without error, so it is the check for a dictionary that has to
  // reject it.
  const auto list = Value(Array{Value(1)}).toPropertyList(Value::PropertyListFormat::Binary);
  ASSERT_TRUE(list);
  ASSERT_TRUE(FileManager::writeAtomically(_file, *list));
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->objectForKey("x").isNone());
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("not a dictionary"), std::string::npos);
}

TEST_F(UserDefaultsTest, ABinaryFileIsRead) {
  FileManager::createDirectory(_home / "config");
  const auto binary = Value(Dictionary{{"NewsShowAgain", Value(true)}}).toPropertyList(Value::PropertyListFormat::Binary);
  ASSERT_TRUE(binary);
  ASSERT_TRUE(FileManager::writeAtomically(_file, *binary));
  // The file has its usual name, so the binary format has to be recognised from the content.
  EXPECT_TRUE(UserDefaults::standardUserDefaults()->boolForKey("NewsShowAgain"));
}

TEST_F(UserDefaultsTest, ObserversHearEveryWriterOfTheirKeyOnTheWritersThread) {
  auto defaults = UserDefaults::standardUserDefaults();
  defaults->registerDefaults({{"Show Status Item", Value(true)}});
  std::vector<Value> seen;
  std::thread::id seenOn;
  // The handler writes to local variables by reference. That works because handlers run inside the
  // call that makes the change and those calls end before the test does.
  const auto token = defaults->addObserver("Show Status Item", [&](const Value& value) {
    seen.push_back(value);
    seenOn = std::this_thread::get_id();
    // A handler may use the defaults itself: it runs outside the lock.
    EXPECT_EQ(defaults->objectForKey("Show Status Item"), value);
  });
  int otherKeyCalls = 0;
  defaults->addObserver("Other", [&](const Value&) { ++otherKeyCalls; });

  // Joining at once means the write and its notification are finished before seen and seenOn are
  // read, so they need no lock.
  std::thread([&] { defaults->setBool(false, "Show Status Item"); }).join();
  // ASSERT rather than EXPECT, because seen.back() below needs at least one element.
  ASSERT_EQ(seen, (std::vector<Value>{Value(false)}));
  EXPECT_NE(seenOn, std::this_thread::get_id());

  // Observers are given the value that now applies, not the fact of removal, so they hear the
  // registered true instead of an empty Value.
  defaults->removeObject("Show Status Item");
  EXPECT_EQ(seen.back(), Value(true)) << "removal reveals the registered default";
  EXPECT_EQ(seenOn, std::this_thread::get_id());
  EXPECT_EQ(otherKeyCalls, 0);

  defaults->removeObserver(token);
  defaults->setBool(false, "Show Status Item");
  // Still the false from the other thread and the true from the removal. The write after
  // removeObserver was not heard.
  EXPECT_EQ(seen.size(), 2u);
}

TEST_F(UserDefaultsTest, AnObserverRemovedByAnEarlierOneIsNotCalled) {
  auto defaults = UserDefaults::standardUserDefaults();
  // Declared before the first handler so that it can be captured by reference. It gets its real
  // token only afterwards, but before any change sets the handlers off.
  UserDefaults::ObserverToken second = 0;
  int secondCalls = 0;
  defaults->addObserver("k", [&](const Value&) { defaults->removeObserver(second); });
  second = defaults->addObserver("k", [&](const Value&) { ++secondCalls; });
  defaults->setInteger(1, "k");
  // Both observers were registered when the change began, so a removal must count even while the
  // notifications are under way.
  EXPECT_EQ(secondCalls, 0);
}

TEST_F(UserDefaultsTest, ConcurrentWritersLoseNothing) {
  auto defaults = UserDefaults::standardUserDefaults();
  constexpr int kThreads = 8, kKeysEach = 25;
  // Handlers run on the threads that write, so several may count at the same time.
  std::atomic<int> notifications{0};
  for (int t = 0; t < kThreads; ++t)
    defaults->addObserver("thread " + std::to_string(t), [&](const Value&) { ++notifications; });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop goes on changing it while the threads run.
    writers.emplace_back([&, t] {
      for (int k = 0; k < kKeysEach; ++k) {
        defaults->setInteger(k, "thread " + std::to_string(t));
        // The value tells which thread and step wrote it: thread 3 at step 7 stores 3007 under
        // "key 3.7". A value that ended up under another key would show.
        defaults->setInteger(t * 1000 + k, "key " + std::to_string(t) + "." + std::to_string(k));
      }
    });
  }
  for (std::thread& writer : writers) writer.join();
  // Only the "thread N" keys have observers, so 8 threads with 25 writes each give 200 calls.
  // Repeated writes to one key are not merged.
  EXPECT_EQ(notifications.load(), kThreads * kKeysEach);

  const Dictionary stored = storedDictionary(_file);
  // 200 separate keys and one repeated key for each of the 8 threads make 208 entries.
  EXPECT_EQ(stored.size(), static_cast<std::size_t>(kThreads * kKeysEach + kThreads));
  auto again = restarted();
  for (int t = 0; t < kThreads; ++t) {
    // One thread alone writes this key, in rising order, so the last value has to be 24.
    EXPECT_EQ(again->integerForKey("thread " + std::to_string(t)), kKeysEach - 1);
    for (int k = 0; k < kKeysEach; ++k)
      ASSERT_EQ(again->integerForKey("key " + std::to_string(t) + "." + std::to_string(k)), t * 1000 + k);
  }
}

TEST_F(UserDefaultsTest, AWriteThatCannotReachTheDiskIsReportedAndKeptInMemory) {
  // A plain file now has the name of the folder, so the folder cannot be created and saving has to
  // fail.
  FileManager::writeAtomically(_home / "config", std::string_view("a file where the folder should be"));
  auto defaults = UserDefaults::standardUserDefaults();
  ::testing::internal::CaptureStderr();
  defaults->setObject(Value("x"), "Key");
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("cannot be saved"), std::string::npos) << log;
  // The failed save does not undo the change: the value can be read for as long as this instance
  // lives.
  EXPECT_EQ(defaults->stringForKey("Key"), "x");
}

}  // namespace
}  // namespace foundation
