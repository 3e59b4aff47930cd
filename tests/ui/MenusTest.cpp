// The player menus: control items and placeholders, the Controls and Go submenus, the dock menu,
// the station item's title, the status item and its menu with the now-playing view.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "MenusTestSupport.h"
#include "app/MusicPlayer.h"
#include "app/Song.h"
#include "appkit/Application.h"
#include "appkit/Font.h"
#include "appkit/Image.h"
#include "appkit/StatusBar.h"
#include "foundation/UserDefaults.h"
#include "ui/DockIconMenuController.h"
#include "ui/MainMenuController.h"
#include "ui/MenuControllerBase.h"
#include "ui/MusicStationMenuItem.h"
#include "ui/StatusItemMenuController.h"
#include "ui/ZVStatusItemController.h"

namespace quellora {
namespace {

using testing::Rows;
using testing::rows;

// Drives the menu controllers with hand-made songs and services and compares the resulting menus
// as lists of row texts. The tests call the player notifications themselves, and first set the
// service on the player where a title depends on it, since a song notification carries no service.
// Songs come from songWith, where a missing field and an empty one are different inputs that
// should give the same rows. Later tests measure station titles in the menu font and follow the
// status item as its setting changes. The status bar and the user defaults are shared by the
// process, so those tests clear the setting and compare item counts with a starting count.
std::shared_ptr<Song> songWith(std::optional<std::string> title, std::optional<std::string> artist,
                               std::optional<std::string> album, std::optional<std::string> station = std::nullopt) {
  auto song = std::make_shared<Song>();
  song->setTitle(std::move(title));
  song->setArtist(std::move(artist));
  song->setAlbum(std::move(album));
  song->setStationTitle(std::move(station));
  return song;
}

std::shared_ptr<appkit::Image> pictureOfSide(int side) {
  return std::make_shared<appkit::Image>(appkit::Bitmap(side, side));
}

class MenusTest : public testing::MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    // The player gets a command center of its own. It serves as the sender of notifications and as
    // the place where controllers look up the current service.
    _player = MusicPlayer::create(std::make_shared<CommandCenter>());
  }

  std::shared_ptr<MusicPlayer> _player;
};

// ---- control items

TEST_F(MenusTest, ControlItemsByCommandCountsWithPlaceholdersAndTheSeparatorRule) {
  // Four controls, split 2 + 2 or 3 + 1, stay in one block; 3 + 2 gets a separator between
  // playback and rating. With one kind absent there is no separator either.
  const std::vector<std::tuple<int, int, Rows>> cases = {
      {0, 0, {"before", "No Controls Available"}},
      {1, 0, {"before", "p1"}},
      {0, 2, {"before", "r1", "r2"}},
      {2, 2, {"before", "p1", "p2", "r1", "r2"}},
      {3, 1, {"before", "p1", "p2", "p3", "r1"}},
      {3, 2, {"before", "p1", "p2", "p3", "-", "r1", "r2"}},
  };
  for (const auto& [playback, rating, expected] : cases) {
    auto menu = std::make_shared<appkit::Menu>();
    // A row that is already there shows that the controls are appended and that the menu is not
    // cleared first.
    menu->addItemWithTitle("before", "", "");
    MenuControllerBase::addControlItemsToMenuForMusicService(*menu, serviceWith(playback, rating));
    EXPECT_EQ(rows(*menu), expected) << playback << " playback, " << rating << " rating";
  }
  auto menu = std::make_shared<appkit::Menu>();
  // A null service is a different case from a service without commands: it reads "Nothing
  // Playing", not "No Controls Available".
  MenuControllerBase::addControlItemsToMenuForMusicService(*menu, nullptr);
  EXPECT_EQ(rows(*menu), (Rows{"Nothing Playing"}));
}

TEST_F(MenusTest, PlaceholdersShowDisabledAndControlItemsRunTheirCommandsTarget) {
  auto service = serviceWith(0, 0);
  service->addCapability(Command::commandWithIdentifierTargetTag("playPause", _target, Command::kPlaybackTag));
  auto menuHolder = std::make_shared<appkit::Menu>();
  auto& menu = *menuHolder;
  MenuControllerBase::addControlItemsToMenuForMusicService(menu, service);
  // The second call appends its placeholder to the same menu, so row 0 is the command's item and
  // row 1 is "Nothing Playing".
  MenuControllerBase::addControlItemsToMenuForMusicService(menu, nullptr);
  // The enabled states are read after this update, which settles them for both rows.
  menu.update();
  EXPECT_TRUE(menu.itemAtIndex(0)->isEnabled());
  EXPECT_FALSE(menu.itemAtIndex(1)->isEnabled());
  EXPECT_FALSE(menu.performActionForItemAtIndex(1));

  // The title is changed on the command after its item was made, so the item has to follow the
  // command through a binding.
  service->playbackCapabilities()[0]->setTitle("Pause");
  EXPECT_EQ(menu.itemAtIndex(0)->title(), "Pause");
  // The target is shared with the fixture, so the test counts from the present number of senders
  // instead of from zero.
  const auto before = _target->senders.size();
  EXPECT_TRUE(menu.performActionForItemAtIndex(0));
  ASSERT_EQ(_target->senders.size(), before + 1);
  EXPECT_EQ(_target->senders.back(), menu.itemAtIndex(0).get());  // the item, not the command
}

// ---- main menu

std::shared_ptr<appkit::Menu> mainMenuWith(const std::vector<std::string>& titles) {
  // Gives each top-level item an empty submenu of the same title. The first one is treated as the
  // application menu and gets an "About" row, so the list of titles must not be empty.
  auto mainMenu = std::make_shared<appkit::Menu>("Main Menu");
  for (const auto& title : titles) {
    auto item = mainMenu->addItemWithTitle(title, "", "");
    item->setSubmenu(std::make_shared<appkit::Menu>(title));
  }
  mainMenu->itemAtIndex(0)->submenu()->addItemWithTitle("About", "", "");
  return mainMenu;
}

TEST_F(MenusTest, ControlsReadNothingPlayingThenTheSpeakerSectionAndGoHoldsTheChooser) {
  auto mainMenu = mainMenuWith({"Quellora", "Controls", "Go"});
  MainMenuController controller(mainMenu);
  EXPECT_EQ(controller.menu(), mainMenu);
  // "[view]" is how rows prints an item that holds a view. Here it is the speaker section, which
  // stays at the end whatever the service offers.
  EXPECT_EQ(rows(*controller.controlsMenu()), (Rows{"Nothing Playing", "-", "[view]"}));
  const auto applicationMenu = mainMenu->itemAtIndex(0)->submenu();
  // The update item is added by the controller, behind the "About" row that the menu came with.
  EXPECT_EQ(rows(*applicationMenu), (Rows{"About", "Check for Updates\u2026"}));
  const auto check = applicationMenu->itemAtIndex(1);
  EXPECT_EQ(check->action(), "checkForUpdates:");
  EXPECT_EQ(check->keyEquivalent(), "");
  ASSERT_NE(check->target(), nullptr) << "the controller keeps the item's target";
  EXPECT_TRUE(check->target()->respondsToSelector("checkForUpdates:"));
  const auto go = mainMenu->itemWithTitle("Go")->submenu();
  EXPECT_EQ(rows(*go), (Rows{"Choose a Service…"}));
  EXPECT_EQ(go->itemAtIndex(0)->keyEquivalent(), "l");

  controller.musicPlayerDidStartMusicService(*_player, serviceWith(3, 2));
  // The service's controls take the place of the placeholder, and the separator and view after
  // them stay. The next call swaps them for the other placeholder, so old rows do not pile up.
  EXPECT_EQ(rows(*controller.controlsMenu()), (Rows{"p1", "p2", "p3", "-", "r1", "r2", "-", "[view]"}));
  controller.musicPlayerDidStartMusicService(*_player, serviceWith(0, 0));
  EXPECT_EQ(rows(*controller.controlsMenu()), (Rows{"No Controls Available", "-", "[view]"}));
  EXPECT_EQ(rows(*go), (Rows{"Choose a Service…"})) << "the Go menu is seeded once";
}

TEST_F(MenusTest, AMainMenuWithoutControlsOrGoIsLeftAlone) {
  auto mainMenu = mainMenuWith({"Quellora", "Window"});
  MainMenuController controller(mainMenu);
  // A service with commands is sent on purpose: without a Controls menu there is nowhere to put
  // them, and they must not land in another menu.
  controller.musicPlayerDidStartMusicService(*_player, serviceWith(1, 1));
  EXPECT_EQ(controller.controlsMenu(), nullptr);
  EXPECT_EQ(rows(*mainMenu), (Rows{"Quellora", "Window"}));
  EXPECT_EQ(mainMenu->itemWithTitle("Window")->submenu()->numberOfItems(), 0);
}

TEST_F(MenusTest, RebuildingTheMenusAThousandTimesLeavesNoBindingBehind) {
  auto service = serviceWith(3, 2);
  auto mainMenu = mainMenuWith({"Quellora", "Controls", "Go"});
  MainMenuController controller(mainMenu);
  auto dock = std::make_shared<DockIconMenuController>();
  auto status = std::make_shared<StatusItemMenuController>();
  _player->setService(service);
  auto commands = service->capabilities();
  // The toggle command is not part of the service, but the status menu has an item for it, so its
  // observers are counted too.
  commands.push_back(CommandCenter::sharedCenter()->commandWithIdentifier("toggleWindow"));
  const auto observers = [&] {
    std::vector<std::size_t> counts;
    for (const auto& command : commands) {
      // Menu items bind to these five command properties. An item that is dropped while still
      // bound would show up as a higher count.
      counts.push_back(command->checkedProperty().observerCount());
      counts.push_back(command->enabledProperty().observerCount());
      counts.push_back(command->titleProperty().observerCount());
      counts.push_back(command->keyEquivalentProperty().observerCount());
      counts.push_back(command->keyEquivalentModifierMaskProperty().observerCount());
    }
    return counts;
  };
  // Taken after the controllers are built and before they hear of the service, so bindings that
  // last as long as a controller are in both counts and cancel out.
  const auto before = observers();
  const auto song = songWith("Blue", "Miles", "Kind");
  // With one binding lost per round, a count would end 1000 higher, far from anything a single
  // leftover menu could explain.
  for (int i = 0; i < 1000; ++i) {
    controller.musicPlayerDidStartMusicService(*_player, service);
    dock->musicPlayerDidStartMusicService(*_player, service);
    // Odd rounds bring the song and even rounds take it away, so both ways of rebuilding the dock
    // menu are repeated.
    dock->musicPlayerDidStartSong(*_player, i % 2 ? song : nullptr);
    status->musicPlayerDidStartMusicService(*_player, service);
    status->musicPlayerDidStartSong(*_player, song);
  }
  // The last round leaves menus that are still bound to the service's commands. Stopping the
  // service in all three controllers must release these before the counts can match.
  controller.musicPlayerDidStartMusicService(*_player, nullptr);
  dock->musicPlayerDidStartMusicService(*_player, nullptr);
  status->musicPlayerDidStartMusicService(*_player, nullptr);
  EXPECT_EQ(observers(), before);
}

// ---- dock menu

TEST_F(MenusTest, DockMenuRowsForTheSongsFields) {
  // Null and empty fields both lose their row, and the rest move up without a gap. Song rows are
  // indented by two spaces, which sets them apart from the station row.
  const std::vector<std::tuple<std::shared_ptr<Song>, Rows>> cases = {
      {songWith("Blue", "Miles", "Kind of Blue"), {"Radio", "  Blue", "  Miles", "  Kind of Blue", "-", "p1"}},
      {songWith("Blue", "", "Kind of Blue"), {"Radio", "  Blue", "  Kind of Blue", "-", "p1"}},
      {songWith(std::nullopt, "Miles", std::nullopt), {"Radio", "  Miles", "-", "p1"}},
      {songWith("", std::nullopt, ""), {"Radio", "-", "p1"}},
      {nullptr, {"Radio", "-", "p1"}},
  };
  DockIconMenuController dock;
  EXPECT_EQ(rows(*dock.menu()), (Rows{"Nothing Playing"}));
  auto service = serviceWith(1, 0);
  _player->setService(service);
  dock.musicPlayerDidStartMusicService(*_player, service);
  EXPECT_EQ(rows(*dock.menu()), (Rows{"Radio", "-", "p1"}));
  // One controller goes through the whole list, so each song must also remove the rows of the one
  // before. The null song at the end has to bring back the plain service layout.
  for (const auto& [song, expected] : cases) {
    dock.musicPlayerDidStartSong(*_player, song);
    EXPECT_EQ(rows(*dock.menu()), expected);
  }
  // The station row is the controller's own item, the same object after all these rebuilds, so its
  // submenu stays with it.
  EXPECT_EQ(dock.menu()->itemAtIndex(0), dock.stationMenuItem());
  ASSERT_NE(dock.stationMenuItem()->submenu(), nullptr);
  EXPECT_EQ(rows(*dock.stationMenuItem()->submenu()), (Rows{"Choose a Service…"}));

  auto bare = serviceWith(0, 0);
  _player->setService(bare);
  dock.musicPlayerDidStartMusicService(*_player, bare);
  EXPECT_EQ(rows(*dock.menu()), (Rows{"Radio", "-", "No Controls Available"}));
  _player->setService(nullptr);
  dock.musicPlayerDidStartMusicService(*_player, nullptr);
  EXPECT_EQ(rows(*dock.menu()), (Rows{"Nothing Playing"}));
}

// ---- station item

const appkit::Font& stationFont() {
  // The tests measure with this font to find where a title is cut, so it has to match the one the
  // station item measures with. It is created once and kept, which keeps the returned reference
  // valid.
  static const auto font = appkit::Font::systemFontOfSize(appkit::Font::systemFontSizeForControlSize(appkit::ControlSize::Regular));
  return *font;
}

// The longest run of `unit` at most 184 points wide.
std::string longestFitting(const std::string& unit) {
  // Adds units until one more would pass the limit, so the result fits and the result plus one
  // unit does not. The unit must have a width above zero, or the loop would not end.
  std::string text;
  while (stationFont().widthOfString(text + unit) <= MusicStationMenuItem::kMaximumTitleWidth) text += unit;
  return text;
}

// Checks the shape of the sequences: a lead byte that gives the length, then that many
// continuation bytes less one. For C3 A9, C3 >> 5 is 6, so the length is 2, and A9 & C0 is 80. A
// text cut after C3 fails, as it needs two bytes and has one.
bool isValidUtf8(const std::string& text) {
  std::size_t at = 0;
  while (at < text.size()) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 0;
    // Length 0 means a byte that cannot start a character, such as a continuation byte left behind
    // by a cut in the wrong place.
    if (length == 0 || at + length > text.size()) return false;
    for (std::size_t i = 1; i < length; ++i) {
      if ((static_cast<unsigned char>(text[at + i]) & 0xC0) != 0x80) return false;
    }
    at += length;
  }
  return true;
}

constexpr const char* kEllipsis = "\u2026";

// The ellipsis takes three bytes in UTF-8. The size is tested first because size() - 3 would wrap
// around for a shorter text.
bool endsWithEllipsis(const std::string& text) { return text.size() >= 3 && text.compare(text.size() - 3, 3, kEllipsis) == 0; }

TEST_F(MenusTest, StationItemTakesTheServicesTitleAndIconScaledToTheMenuFont) {
  auto item = MusicStationMenuItem::create();
  auto service = serviceWith(0, 0, "Radio");
  const auto icon = pictureOfSide(64);
  service->setIcon(icon);
  item->musicPlayerDidStartMusicService(*_player, service);
  EXPECT_EQ(item->title(), "Radio");
  ASSERT_NE(item->image(), nullptr);
  EXPECT_EQ(item->image()->size(), (appkit::Size{16, 16}));
  // The item shows a scaled image of its own; the service's icon must keep its size for other
  // users.
  EXPECT_EQ(icon->size(), (appkit::Size{64, 64}));
  item->musicPlayerDidStartMusicService(*_player, nullptr);
  // Stopping the service does not clear the title; the last one stays until something replaces it.
  EXPECT_EQ(item->title(), "Radio");
}

TEST_F(MenusTest, StationTitlesNameTheStationOnTheServiceOrTheStationAloneOrAreCut) {
  const std::string fitsAlone = longestFitting("m");
  // Makes sure the second case tests what it should: the station fits alone but not with the
  // service's name behind it.
  ASSERT_GT(stationFont().widthOfString(fitsAlone + " on Radio"), MusicStationMenuItem::kMaximumTitleWidth);
  const std::vector<std::tuple<std::string, std::shared_ptr<Song>, std::string>> cases = {
      {"Radio", songWith("t", "a", "b", "Jazz Classics"), "Jazz Classics on Radio"},
      {"Radio", songWith("t", "a", "b", fitsAlone), fitsAlone},
      {"Radio", songWith("t", "a", "b", ""), "Radio"},
      {"Radio", nullptr, "Radio"},
      {"", songWith("t", "a", "b", "Jazz"), "Jazz"},  // not "Jazz on "
      {"", nullptr, ""},
  };
  auto item = MusicStationMenuItem::create();
  for (const auto& [serviceTitle, song, expected] : cases) {
    // Only a song notification follows, so the service's half of the title must come from the
    // player.
    _player->setService(serviceWith(0, 0, serviceTitle));
    item->musicPlayerDidStartSong(*_player, song);
    EXPECT_EQ(item->title(), expected) << "service \"" << serviceTitle << "\"";
  }
  _player->setService(nullptr);
  // With no service on the player there is nothing to put after " on ", and the station stands
  // alone.
  item->musicPlayerDidStartSong(*_player, songWith("t", "a", "b", "Jazz"));
  EXPECT_EQ(item->title(), "Jazz");
}

TEST_F(MenusTest, TitlesAtTheLimitStayWholeAndWiderOnesAreCutByWholeCharacters) {
  // The units go from one byte to two, four and eleven. The last is two emoji held together by a
  // joiner, 4 + 3 + 4 bytes, so a cut at a fixed number of bytes would soon split a character.
  for (const std::string unit : {"m", "i", "W.", "\xC3\xA9", "\xF0\x9F\x8E\xB7", "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x8E\xA4"}) {
    const std::string fitting = longestFitting(unit);
    ASSERT_FALSE(fitting.empty());
    EXPECT_EQ(MusicStationMenuItem::fittedTitle(fitting), fitting) << unit;

    const std::string cut = MusicStationMenuItem::fittedTitle(fitting + unit);
    EXPECT_TRUE(endsWithEllipsis(cut)) << cut;
    EXPECT_TRUE(isValidUtf8(cut)) << unit;
    // Takes off the three bytes of the ellipsis. The width limit below applies to the kept text
    // without it, so the whole cut title may be a little wider than the limit.
    const std::string kept = cut.substr(0, cut.size() - 3);
    EXPECT_LE(stationFont().widthOfString(kept), MusicStationMenuItem::kMaximumTitleWidth);
    EXPECT_EQ((fitting + unit).compare(0, kept.size(), kept), 0) << "a prefix of the title";
    // Four bytes is the longest single UTF-8 character. For the eleven-byte unit this means that
    // dropping a whole fitting unit would fail: the cut works on characters, not on joined groups.
    EXPECT_GE(kept.size() + 4, fitting.size()) << "no more than one character beyond the fit goes";
  }
}

// Runs once with plain spaces and once with a no-break space and a thin space, which take two and
// three bytes in UTF-8, so trimming ASCII spaces alone would not pass.
TEST_F(MenusTest, ACutTitleLosesTheWhiteSpaceAroundIt) {
  // The cut falls right after the gap: the gap goes, and so does the lead.
  for (const auto& [lead, gap] : std::vector<std::pair<std::string, std::string>>{{"  ", " "}, {"\u00A0", "\u2009"}}) {
    // The word grows while lead, word and gap together still fit, and stops where one more letter
    // would be too much. That puts the limit just behind the gap.
    std::string word;
    while (stationFont().widthOfString(lead + word + "m" + gap) <= MusicStationMenuItem::kMaximumTitleWidth) word += "m";
    // The loop measured the extra letter before the gap. The title has it after the gap, and the
    // width may differ with the order, so this order is checked as well.
    ASSERT_GT(stationFont().widthOfString(lead + word + gap + "m"), MusicStationMenuItem::kMaximumTitleWidth);
    EXPECT_EQ(MusicStationMenuItem::fittedTitle(lead + word + gap + "mmmm"), word + kEllipsis);
  }
}

// ---- status item and its menu

class StatusMenuTest : public MenusTest {
 protected:
  void SetUp() override {
    MenusTest::SetUp();
    // Removed before a controller is built, so each test starts from the default, which shows the
    // item.
    foundation::UserDefaults::standardUserDefaults()->removeObject(ZVStatusItemController::kShowStatusItemKey);
  }
  void TearDown() override {
    foundation::UserDefaults::standardUserDefaults()->removeObject(ZVStatusItemController::kShowStatusItemKey);
    MenusTest::TearDown();
  }
  // The status bar is shared by the process and may hold other items, so tests compare the number
  // with one taken at their start.
  static std::vector<std::shared_ptr<appkit::StatusItem>> shownItems() {
    return appkit::StatusBar::systemStatusBar()->items();
  }
};

const Rows kToggleAndControls = {"Show or Hide Quellora", "-"};

Rows concat(std::initializer_list<Rows> parts) {
  Rows all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST_F(StatusMenuTest, MenuLayoutForNoServiceAServiceASongASecondSongAndNoSong) {
  StatusItemMenuController controller;
  const Rows tail = {"-", "Preferences\u2026", "Quit Quellora"};
  // Without a service there is no station row: the fixed rows are followed directly by the last
  // separator and the view.
  EXPECT_EQ(rows(*controller.menu()), concat({kToggleAndControls, {"Nothing Playing"}, tail, {"-", "[view]"}}));

  auto service = serviceWith(2, 2);
  _player->setService(service);
  controller.musicPlayerDidStartMusicService(*_player, service);
  const Rows withService = concat({kToggleAndControls, {"p1", "p2", "r1", "r2"}, tail, {"-", "Radio", "-", "[view]"}});
  EXPECT_EQ(rows(*controller.menu()), withService);

  controller.musicPlayerDidStartSong(*_player, songWith("Blue", "Miles", "Kind", "Jazz"));
  const Rows withSong =
      concat({kToggleAndControls, {"p1", "p2", "r1", "r2"}, tail, {"-", "Jazz on Radio", "-", "[view]", "-", "[view]"}});
  EXPECT_EQ(rows(*controller.menu()), withSong);
  const auto nowPlayingView = controller.nowPlayingViewController()->view();
  ASSERT_NE(nowPlayingView, nullptr);
  // withSong has 2 + 4 + 3 + 6 = 15 rows, so this is index 12, the first of the two views. The one
  // at index 14 was there before the song.
  EXPECT_EQ(controller.menu()->itemAtIndex(static_cast<long>(withSong.size()) - 3)->view(), nowPlayingView);

  // The second song must reuse the view's row, not add another. It has no station, so the station
  // row falls back from "Jazz on Radio" to "Radio".
  controller.musicPlayerDidStartSong(*_player, songWith("Green", "Bill", "Other"));
  EXPECT_EQ(rows(*controller.menu()), concat({kToggleAndControls, {"p1", "p2", "r1", "r2"}, tail,
                                              {"-", "Radio", "-", "[view]", "-", "[view]"}}));
  EXPECT_EQ(controller.nowPlayingViewController()->songTitle(), "Green");

  controller.musicPlayerDidStartSong(*_player, nullptr);
  // Taking the song away removes its view together with the separator that came with it, which
  // gives exactly the layout from before the first song.
  EXPECT_EQ(rows(*controller.menu()), withService);
  EXPECT_EQ(controller.nowPlayingViewController()->songTitle(), "");
  EXPECT_EQ(controller.nowPlayingViewController()->songArtwork(),
            controller.nowPlayingViewController()->noArtworkPlaceholder());

  // A new service drops the song's item until the next song.
  controller.musicPlayerDidStartSong(*_player, songWith("Blue", "Miles", "Kind"));
  controller.musicPlayerDidStartMusicService(*_player, service);
  EXPECT_EQ(rows(*controller.menu()), withService);
}

TEST_F(StatusMenuTest, ASongWithoutAStationItemInTheMenuInsertsNothing) {
  StatusItemMenuController controller;
  const Rows before = rows(*controller.menu());
  // No service was announced, so the menu has no station row for the song's view to follow. The
  // view controller still takes the song, ready for when its view is shown.
  controller.musicPlayerDidStartSong(*_player, songWith("Blue", "Miles", "Kind"));
  EXPECT_EQ(rows(*controller.menu()), before);
  EXPECT_EQ(controller.nowPlayingViewController()->songTitle(), "Blue");
  controller.musicPlayerDidStartSong(*_player, nullptr);
  EXPECT_EQ(rows(*controller.menu()), before);
}

TEST_F(StatusMenuTest, PreferencesGoesToTheApplicationsDelegateAndQuitToTheApplication) {
  StatusItemMenuController controller;
  const auto& items = controller.menu()->items();
  const auto preferences = controller.menu()->itemWithTitle("Preferences\u2026");
  const auto quit = controller.menu()->itemWithTitle("Quit Quellora");
  ASSERT_NE(preferences, nullptr);
  ASSERT_NE(quit, nullptr);
  EXPECT_EQ(preferences->action(), "preferences:");
  // Preferences are handled by the delegate and quitting by the application object, so the two
  // neighbouring items have different targets.
  EXPECT_EQ(preferences->target(), appkit::Application::sharedApplication()->delegate());
  EXPECT_EQ(quit->action(), "terminate:");
  EXPECT_EQ(quit->target(), appkit::Application::sharedApplication());
  EXPECT_EQ(preferences->keyEquivalent(), "");
  EXPECT_EQ(quit->keyEquivalent(), "");
  EXPECT_EQ(items.front()->action(), "toggleWindow:");
}

TEST_F(StatusMenuTest, TheArtistLineAndArtworkOfTheNowPlayingView) {
  const auto artwork = pictureOfSide(8);
  // The second line takes the first text that is neither null nor empty, in the order artist,
  // album, station. A null artist and an empty album therefore give "Station", and with nothing
  // left the line is empty.
  const std::vector<std::tuple<std::shared_ptr<Song>, std::string, std::string>> cases = {
      {songWith("T", "Artist", "Album", "Station"), "T", "Artist"},
      {songWith("T", "", "Album", "Station"), "T", "Album"},
      {songWith("T", std::nullopt, "", "Station"), "T", "Station"},
      {songWith(std::nullopt, "", std::nullopt, ""), "", ""},
      {nullptr, "", ""},
  };
  auto holder = std::make_shared<NowPlayingViewController>();
  auto& controller = *holder;
  ASSERT_NE(controller.noArtworkPlaceholder(), nullptr) << "the CD picture ships in the bundle";
  ASSERT_NE(controller.view(), nullptr) << controller.loadError();
  // The same controller takes each song in turn, so a field left over from the previous song would
  // be noticed.
  for (const auto& [song, title, artist] : cases) {
    controller.musicPlayerDidStartSong(*_player, song);
    EXPECT_EQ(controller.songTitle(), title);
    EXPECT_EQ(controller.songArtist(), artist);
    EXPECT_EQ(controller.songArtwork(), controller.noArtworkPlaceholder());
  }
  auto withArtwork = songWith("T", "A", "B");
  withArtwork->setArtwork(artwork);
  controller.musicPlayerDidStartSong(*_player, withArtwork);
  // Compares the objects themselves: the song's own picture is shown, not a copy.
  EXPECT_EQ(controller.songArtwork(), artwork);
}

TEST_F(StatusMenuTest, TheViewShowsTheFieldsAndFollowsThem) {
  auto holder = std::make_shared<NowPlayingViewController>();
  auto& controller = *holder;
  // The song arrives before the view is first asked for, so the view has to pick up the current
  // values when it loads, not just later changes.
  controller.musicPlayerDidStartSong(*_player, songWith("Before", "Loaded", "x"));
  const auto view = controller.view();
  ASSERT_NE(view, nullptr) << controller.loadError();
  std::vector<std::string> texts;
  std::shared_ptr<appkit::ImageView> artworkView;
  const auto collect = [&] {
    texts.clear();
    for (const auto& subview : view->subviews()) {
      // The texts come in subview order, so the comparison also fixes that the title field stands
      // before the artist field.
      if (auto field = std::dynamic_pointer_cast<appkit::TextField>(subview)) texts.push_back(field->stringValue());
      if (auto image = std::dynamic_pointer_cast<appkit::ImageView>(subview)) artworkView = image;
    }
  };
  collect();
  EXPECT_EQ(texts, (std::vector<std::string>{"Before", "Loaded"}));
  // The view from before is kept and read again, so the new texts can appear in it through its
  // bindings alone. The empty artist gives way to the album.
  controller.musicPlayerDidStartSong(*_player, songWith("After", "", "Album"));
  collect();
  EXPECT_EQ(texts, (std::vector<std::string>{"After", "Album"}));
  ASSERT_NE(artworkView, nullptr);
  EXPECT_EQ(artworkView->image(), controller.noArtworkPlaceholder());
}

TEST_F(StatusMenuTest, TheStatusItemGoesAndComesBackWithTheSettingKeepingMenuAndTemplateImage) {
  const auto before = shownItems().size();
  auto controller = std::make_unique<StatusItemMenuController>();
  auto statusItems = controller->statusItemController();
  ASSERT_EQ(shownItems().size(), before + 1) << "shown by default";
  // Keeps the first item alive after the setting removes it from the bar, so its image can be
  // compared with that of its successor.
  const auto item = statusItems->statusItem();
  EXPECT_EQ(item->length(), appkit::kSquareStatusItemLength);
  EXPECT_TRUE(item->highlightMode());
  EXPECT_EQ(item->menu(), controller->menu());
  ASSERT_NE(item->image(), nullptr) << "the SystemItem picture ships in the bundle";
  EXPECT_TRUE(item->image()->isTemplate());
  EXPECT_FALSE(statusItems->image()->isTemplate()) << "the item gets a template copy";

  auto defaults = foundation::UserDefaults::standardUserDefaults();
  defaults->setBool(false, ZVStatusItemController::kShowStatusItemKey);
  EXPECT_EQ(statusItems->statusItem(), nullptr);
  EXPECT_EQ(shownItems().size(), before);
  // Storing the same value again must change nothing; a second removal would bring the count below
  // the start.
  defaults->setBool(false, ZVStatusItemController::kShowStatusItemKey);
  EXPECT_EQ(shownItems().size(), before);

  defaults->setBool(true, ZVStatusItemController::kShowStatusItemKey);
  const auto again = statusItems->statusItem();
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(shownItems().size(), before + 1);
  EXPECT_EQ(again->menu(), controller->menu());
  ASSERT_NE(again->image(), nullptr);
  EXPECT_TRUE(again->image()->isTemplate());
  // The same bitmap address means that the template copies share one set of pixels and differ in
  // the image object around it.
  EXPECT_EQ(&again->image()->bitmap(), &item->image()->bitmap());
  EXPECT_EQ(again->image()->size(), item->image()->size());

  controller.reset();
  // This local pointer also keeps the status item controller alive, so both owners must let go
  // before the item can leave the bar.
  statusItems.reset();
  EXPECT_EQ(shownItems().size(), before) << "released with its controller";
}

TEST_F(StatusMenuTest, WithTheSettingOffAtStartNoItemIsShownUntilItIsOn) {
  auto defaults = foundation::UserDefaults::standardUserDefaults();
  defaults->setBool(false, ZVStatusItemController::kShowStatusItemKey);
  const auto before = shownItems().size();
  ZVStatusItemController controller;
  // The image is set while there is no item to carry it. The controller has to keep it and apply
  // it, as a template, when the setting later creates the item.
  controller.setImage(pictureOfSide(18));
  EXPECT_EQ(controller.statusItem(), nullptr);
  EXPECT_EQ(shownItems().size(), before);
  defaults->setBool(true, ZVStatusItemController::kShowStatusItemKey);
  ASSERT_NE(controller.statusItem(), nullptr);
  EXPECT_TRUE(controller.statusItem()->image()->isTemplate());
}

}  // namespace
}  // namespace quellora
