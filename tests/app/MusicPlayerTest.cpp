/*
 * Sends a MusicPlayer the loads and named posts of a web page through recorded frames, with no
 * browser, and checks what comes out: delegate calls, the state of the commands, and the scripts
 * run in the frames. A page has to load before the player takes a service or a song from it.
 * Playback changes reach the delegate inside the post itself, while the service, song, rating and
 * command announcements are read after running the main queue. So a test usually posts, drains the
 * queue and compares the events, and drains set-up events first so that they don't mix with its
 * own.
 */
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "FixtureBundle.h"
#include "MainBundleScope.h"
#include "RecordingFrame.h"
#include "app/MusicPlayer.h"
#include "appkit/Image.h"
#include "foundation/RunLoop.h"
#include "ui/KeyboardShortcutSystem.h"
#include "url/TestHttpServer.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::FixtureBundle;
using testing::FrameFixture;
using testing::MainBundleScope;
using Events = std::vector<std::string>;

// A missing song gives "none" and a missing title "?". The number is the review at the moment of
// the call: "Song/0" is unrated, "Song/1" liked, "Song/2" disliked.
std::string describeSong(const std::shared_ptr<Song>& song) {
  if (!song) return "none";
  return song->title().value_or("?") + "/" + std::to_string(song->userReview());
}

// Records every delegate call as a short text, in arrival order.
class RecordingDelegate : public MusicPlayerDelegate {
 public:
  void musicPlayerDidChangePlaybackState(MusicPlayer&, std::int32_t state) override {
    events.push_back("state " + std::to_string(state));
  }
  void musicPlayerDidStartMusicService(MusicPlayer&, const std::shared_ptr<MusicService>& service) override {
    events.push_back("service " + service->title());
  }
  // A null song is an ordinary argument here: clearing the song arrives as "song none".
  void musicPlayerDidStartSong(MusicPlayer&, const std::shared_ptr<Song>& song) override {
    events.push_back("song " + describeSong(song));
  }
  void musicPlayerDidRateSong(MusicPlayer&, const std::shared_ptr<Song>& song) override {
    events.push_back("rated " + describeSong(song));
  }
  // Keeps only the size of the list, so "commands 5" doesn't tell which command changed; tests
  // look at the commands themselves for that.
  void musicPlayerDidUpdateCommands(MusicPlayer&, const std::vector<std::shared_ptr<Command>>& commands) override {
    events.push_back("commands " + std::to_string(commands.size()));
  }
  // Holds the review the song still has, then the one asked for: "will rate Song/1 2" is a liked
  // song about to be disliked.
  void musicPlayerWillUpdateSongReview(MusicPlayer&, const std::shared_ptr<Song>& song, std::int32_t review) override {
    events.push_back("will rate " + describeSong(song) + " " + std::to_string(review));
  }
  Events events;
};

// Members are built in declaration order, so the bundle folder and the scope that uses it exist
// before the player and are destroyed after it.
class MusicPlayerTest : public ::testing::Test {
 protected:
  MusicPlayerTest() : _scope(_fixture) {
    // Both scripts are in place before the player is created. Loading the music.example.com page
    // then has to yield an adapter script that contains the text ADAPTER from example.js.
    _fixture.writeResource("__prefix.js", "PREFIX");
    std::filesystem::create_directories(_fixture.perUserFolder() / "System");
    std::ofstream(_fixture.perUserFolder() / "System" / "example.js") << "ADAPTER";
    _center = std::make_shared<CommandCenter>();
    _player = MusicPlayer::create(_center);
    // The application controller's three, registered right after the player's five.
    _appTarget = std::make_shared<foundation::Object>();
    // The order counts: the center lists commands as registered, and serviceReady asks the page
    // about them in that same order.
    for (const char* identifier : {"showSong", "toggleWindow", "goToLauncher"}) {
      _center->registerCommand(Command::commandWithIdentifierTarget(identifier, _appTarget));
    }
    _delegate = std::make_shared<RecordingDelegate>();
    _player->setDelegate(_delegate);
  }
  // The view argument is null in all these calls, since the tests have frames but no web view.
  void load(const FrameFixture& frame) { _player->webViewDidStartLoadForFrame(nullptr, frame.handle()); }
  void post(const FrameFixture& frame, const std::string& name, const std::string& value = "") {
    _player->webViewFrameDidPostValue(nullptr, frame.handle(), name, value);
  }
  // Runs the main queue until the queued delegate calls have arrived (or a generous time-out).
  Events drain(std::size_t expected) {
    // A time-out doesn't fail here; the caller's comparison fails on the shorter list. With 0
    // expected the condition already holds, and the next line gives an unwanted event its chance
    // to show up.
    foundation::RunLoop::main().runUntil([&] { return _delegate->events.size() >= expected; }, 5s);
    foundation::RunLoop::main().runFor(20ms);  // nothing more may follow
    // Empties the list while returning it, so the next drain counts from zero.
    return std::exchange(_delegate->events, {});
  }
  // Loads the page, declares every player command and publishes the service with them enabled.
  void startService() {
    // The load comes first because posts made before it don't build a service, and the enable
    // comes after publishing because publishing disables the commands.
    load(_page);
    for (const char* c : {"playPause", "nextSong", "previousSong", "likeSong", "dislikeSong"}) post(_page, "capability", c);
    post(_page, "serviceTitle", "Example");
    post(_page, "publishService");
    post(_page, "enable", "all");
    // Two events are due: the service, then the commands.
    drain(2);
    // Scripts run during set-up are dropped, so a test can compare the whole list with what it
    // caused itself.
    _page.frame->scripts.clear();
  }
  // A null artist or album is not posted at all, which leaves that field unset instead of empty.
  // The publish goes last because later posts belong to the following song.
  void publishSong(const char* title, const char* artist, const char* album) {
    post(_page, "songTitle", title);
    if (artist) post(_page, "songArtist", artist);
    if (album) post(_page, "songAlbum", album);
    post(_page, "publishSong");
  }

  FixtureBundle _fixture;
  MainBundleScope _scope;
  std::shared_ptr<CommandCenter> _center;
  std::shared_ptr<MusicPlayer> _player;
  std::shared_ptr<foundation::Object> _appTarget;
  std::shared_ptr<RecordingDelegate> _delegate;
  FrameFixture _page{"https://music.example.com/", true};
  // A child frame of the service's own site.
  FrameFixture _child{"https://player.example.com/widget", false};
};

// The center must list the player's commands ahead of the application's, with the player as target
// of its own five.
TEST_F(MusicPlayerTest, RegistersItsFiveCommandsDisabledBeforeTheApplications) {
  std::vector<std::string> identifiers;
  for (const auto& command : _center->commandArray()) identifiers.push_back(command->identifier());
  EXPECT_EQ(identifiers, (std::vector<std::string>{"playPause", "nextSong", "previousSong", "likeSong", "dislikeSong",
                                                   "showSong", "toggleWindow", "goToLauncher"}));
  for (const auto& command : _player->commands()) {
    EXPECT_FALSE(command->isEnabled()) << command->identifier();
    EXPECT_EQ(command->target(), _player);
  }
  EXPECT_EQ(PlayPauseCommand->tag(), Command::kPlaybackTag);
  EXPECT_EQ(DislikeSongCommand->tag(), Command::kRatingTag);
  EXPECT_EQ(_player->playbackState(), MusicPlayer::kStopped);
  EXPECT_EQ(PlayPauseCommand->title(), "playPause");  // untouched until a real change
}

// No page is loaded here, so the playback state is taken even without one.
TEST_F(MusicPlayerTest, PlaybackStateIsReportedAtOnceAndRetitlesPlayPause) {
  struct Step {
    const char* value;
    std::int32_t state;
    const char* title;
    Events events;
  };
  // Each step starts from the state the one before left. Surrounding white space is ignored, a
  // repeated 1 reports nothing, text that is no number counts as 0, and 99999999999 is held at the
  // largest 32-bit value, 2147483647. State 1 is the one that titles the command "Pause".
  const Step steps[] = {
      {" 1\n", 1, "Pause", {"state 1"}},
      {"1", 1, "Pause", {}},
      {"3", 3, "Play", {"state 3"}},
      {"junk", 0, "Play", {"state 0"}},
      {"99999999999", 2147483647, "Play", {"state 2147483647"}},
  };
  for (const auto& step : steps) {
    post(_page, "playback", step.value);
    EXPECT_EQ(_delegate->events, step.events) << step.value;  // synchronous: no queue run
    EXPECT_EQ(_player->playbackState(), step.state);
    EXPECT_EQ(PlayPauseCommand->title(), step.title);
    _delegate->events.clear();
  }
}

TEST_F(MusicPlayerTest, ServiceReadyAsksForEveryCommandThenPublishesFromTheMainFrameOnly) {
  load(_page);
  // Loading may run scripts too; only those caused by serviceReady are compared below.
  _page.frame->scripts.clear();
  post(_child, "serviceReady");
  EXPECT_TRUE(_child.frame->scripts.empty());

  post(_page, "serviceReady");
  // Publishing is the last script, so the page has been asked about all eight commands before it
  // is told to publish.
  EXPECT_EQ(_page.frame->scripts,
            (std::vector<std::string>{
                "Quellora.checkCapability('playPause');", "Quellora.checkCapability('nextSong');",
                "Quellora.checkCapability('previousSong');", "Quellora.checkCapability('likeSong');",
                "Quellora.checkCapability('dislikeSong');", "Quellora.checkCapability('showSong');",
                "Quellora.checkCapability('toggleWindow');", "Quellora.checkCapability('goToLauncher');",
                "Quellora.publishService('');"}));
}

TEST_F(MusicPlayerTest, LoadsRunTheAdapterInEveryFrameButNotInLocalPages) {
  FrameFixture start("file:///usr/share/quellora/launcher.html", true);
  // A local page gets no script, and no adapter is chosen for it.
  load(start);
  EXPECT_TRUE(start.frame->scripts.empty());
  EXPECT_EQ(_player->serviceAdapterLocator().adapterScript(), std::nullopt);

  load(_page);
  load(_child);
  // The main frame's documents start with the wrapped adapter; a child frame runs it when it loads.
  ASSERT_EQ(_page.frame->documentScripts.size(), 3u);
  EXPECT_EQ(_page.frame->documentScripts[1], *_player->serviceAdapterLocator().adapterScript());
  // The adapter's text sits inside a try block, so an exception it throws as it runs is caught
  // there.
  EXPECT_NE(_page.frame->documentScripts[1].find("try { ADAPTER }"), std::string::npos);
  EXPECT_TRUE(_page.frame->scripts.empty());
  EXPECT_EQ(_child.frame->scripts, (std::vector<std::string>{*_player->serviceAdapterLocator().adapterScript()}));

  FrameFixture blank("about:blank", true);
  load(blank);
  EXPECT_TRUE(blank.frame->scripts.empty());
  EXPECT_TRUE(blank.frame->documentScripts.empty());
}

TEST_F(MusicPlayerTest, PublishingAServiceDisablesTheCommandsAndAnnouncesItEachTime) {
  load(_page);
  post(_page, "capability", "playPause");
  post(_page, "capability", "showSong");
  // A name the center doesn't know is dropped: of the three posted, playPause and showSong make
  // the count of 2 below.
  post(_page, "capability", "noSuchCommand");
  // The child's title must not win, even though it is of the same site; the page's own title is
  // used with its outer spaces removed.
  post(_child, "serviceTitle", "From a child");
  post(_page, "serviceTitle", "  Example Music ");
  post(_page, "publishService");
  EXPECT_EQ(drain(1), (Events{"service Example Music"}));
  ASSERT_TRUE(_player->service());
  EXPECT_EQ(_player->service()->capabilities().size(), 2u);

  // "all" means the player's five, whatever was declared: only playPause of them was posted as a
  // capability, yet all five become enabled.
  post(_page, "enable", "all");
  EXPECT_EQ(drain(1), (Events{"commands 5"}));
  for (const auto& command : _player->commands()) EXPECT_TRUE(command->isEnabled());

  // Publishing again disables the commands and drops their contexts, but the only event is the
  // service; there is no separate "commands" event.
  post(_page, "publishService");
  EXPECT_EQ(drain(1), (Events{"service Example Music"}));
  for (const auto& command : _player->commands()) {
    EXPECT_FALSE(command->isEnabled());
    EXPECT_EQ(command->context(), nullptr);
  }
  // The next service and the current one are the same object until the next load.
  post(_page, "capability", "nextSong");
  _player->webViewDidReceiveTitle(nullptr, std::string("Later title"));
  // The two from before plus nextSong: a capability posted after publishing still shows in the
  // published service.
  EXPECT_EQ(_player->service()->capabilities().size(), 3u);
}

TEST_F(MusicPlayerTest, EnableAndDisableFollowTheRulesForAllAndForOneCommand) {
  startService();
  // All five already enabled: nothing changes, nothing is queued, but the contexts move.
  post(_child, "enable", "all");
  EXPECT_EQ(drain(0), Events{});
  for (const auto& command : _player->commands()) {
    ASSERT_TRUE(command->context());
    EXPECT_FALSE(command->context()->isMainFrame());
  }

  const auto toggleWindow = _center->commandWithIdentifier("toggleWindow");
  // toggleWindow belongs to the application, yet the page can disable it by name. "enable all"
  // below doesn't reach it, so it stays disabled and nothing is announced.
  post(_page, "disable", "toggleWindow");
  EXPECT_EQ(drain(1), (Events{"commands 5"}));
  EXPECT_FALSE(toggleWindow->isEnabled());
  post(_page, "enable", "all");
  EXPECT_EQ(drain(0), Events{});
  EXPECT_FALSE(toggleWindow->isEnabled());

  post(_page, "disable", "nextSong");
  post(_page, "enable", "unknownCommand");
  // One event for two posts: the disable changed a command, the unknown name did nothing.
  EXPECT_EQ(drain(1), (Events{"commands 5"}));
  EXPECT_FALSE(NextSongCommand->isEnabled());
  ASSERT_TRUE(NextSongCommand->context());
  EXPECT_TRUE(NextSongCommand->context()->isMainFrame());  // a disable also sets the context
}

TEST_F(MusicPlayerTest, CommandsCallTheAdapterInTheirContextFrame) {
  startService();
  // nextSong is already enabled, so this only moves its context to the child; playPause keeps the
  // main frame.
  post(_child, "enable", "nextSong");
  NextSongCommand->execute(nullptr);
  PlayPauseCommand->execute(nullptr);
  EXPECT_EQ(_child.frame->scripts, (std::vector<std::string>{"Quellora.nextSong('');"}));
  EXPECT_EQ(_page.frame->scripts, (std::vector<std::string>{"Quellora.playPause('');"}));

  // A command executed after the disconnect no longer runs a script in the page.
  _player->disconnect();
  _page.frame->scripts.clear();
  PlayPauseCommand->execute(nullptr);
  EXPECT_TRUE(_page.frame->scripts.empty());
}

TEST_F(MusicPlayerTest, SongsAreAnnouncedOnlyWhenTheyChange) {
  startService();
  post(_page, "stationTitle", "Morning radio");
  publishSong("Song", "Artist", "Album");
  EXPECT_EQ(drain(1), (Events{"song Song/0"}));
  EXPECT_EQ(_player->song()->stationTitle(), "Morning radio");
  // Same title, artist and album as the current song, so nothing is announced.
  publishSong("Song", "Artist", "Album");
  EXPECT_EQ(drain(0), Events{});

  // Without an album two songs are not taken as equal, so even the identical second publish is
  // announced.
  publishSong("No album", "Artist", nullptr);
  publishSong("No album", "Artist", nullptr);
  EXPECT_EQ(drain(2), (Events{"song No album/0", "song No album/0"}));

  post(_page, "clearSong");
  EXPECT_EQ(drain(1), (Events{"song none"}));
  EXPECT_EQ(_player->song(), nullptr);

  // A title after a publish goes to the new next song, not to the current one.
  publishSong("Current", "A", "B");
  drain(1);
  // Nothing is published after this, so the current song must keep its title.
  post(_page, "songTitle", "Next");
  EXPECT_EQ(_player->song()->title(), "Current");
}

TEST_F(MusicPlayerTest, ArtworkIsFetchedInTheBackgroundAndTheSongAnnouncedEvenWithoutIt) {
  startService();
  foundation::testing::TestHttpServer images(
      [](const std::string&) { return foundation::testing::TestHttpServer::reply("404 Not Found", ""); });
  post(_page, "songArtwork", images.url("/cover.png"));
  publishSong("With art", "A", "B");
  // The failed fetch delays the announcement but doesn't cancel it: one event, and the song simply
  // has no artwork.
  EXPECT_EQ(drain(1), (Events{"song With art/0"}));
  ASSERT_EQ(images.requests().size(), 1u);
  EXPECT_EQ(images.requests()[0].rfind("GET /cover.png ", 0), 0u);
  EXPECT_EQ(_player->song()->artwork(), nullptr);

  // Text that is not an address starts no request, so the server's count stays at 1 and the song
  // is still announced.
  post(_page, "songArtwork", "not an address");
  publishSong("Without art", "A", "B");
  EXPECT_EQ(drain(1), (Events{"song Without art/0"}));
  EXPECT_EQ(images.requests().size(), 1u);
}

TEST_F(MusicPlayerTest, TheFetchedArtworkReachesTheSongOnTheMainQueue) {
  startService();
  // A 1x1 PNG.
  const std::string png(
      "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89\0\0\0\rIDATx\x9c"
      "c\xf8\xcf\xc0\xf0\x1f\0\x05\0\x01\xff\x89\x99=\x1d\0\0\0\0IEND\xae" "B`\x82",
      70);
  // The handler refers to png, which is declared first and so outlives the server.
  foundation::testing::TestHttpServer images(
      [&](const std::string&) { return foundation::testing::TestHttpServer::reply("200 OK", png); });
  post(_page, "songArtwork", images.url("/cover.png"));
  publishSong("With art", "A", "B");
  // The song is current as soon as it is published, before its artwork or its announcement
  // arrives.
  const auto song = _player->song();
  ASSERT_NE(song, nullptr);
  // The main queue does not run here: the fetch ends, but the song is left alone meanwhile.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (images.requests().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_EQ(images.requests().size(), 1u);
  // Gives a write from another thread a full second to appear. A passing run uses up all of it,
  // since the artwork has to stay null.
  const auto settle = std::chrono::steady_clock::now() + 1s;
  while (song->artwork() == nullptr && std::chrono::steady_clock::now() < settle) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(song->artwork(), nullptr) << "written off the main thread";

  // Running the queue brings both the artwork and the announcement.
  EXPECT_EQ(drain(1), (Events{"song With art/0"}));
  EXPECT_NE(song->artwork(), nullptr);
}

TEST_F(MusicPlayerTest, RatingsFromThePage) {
  startService();
  publishSong("Song", "A", "B");
  drain(1);
  struct Step {
    const char* name;
    const char* value;
    std::int32_t review;
    Events events;
  };
  // Each step starts from the review the one before left. " YES" turns a dislike into a like with
  // one event, going from 2 straight to 1; repeating the like reports nothing; "0" takes it back.
  // "+0007" counts as true, and case and leading spaces don't matter.
  const Step steps[] = {
      {"disliked", "true", 2, {"rated Song/2"}},
      {"liked", "false", 2, {}},     // clearing a like leaves a dislike alone
      {"liked", " YES", 1, {"rated Song/1"}},
      {"liked", "1", 1, {}},
      {"liked", "0", 0, {"rated Song/0"}},
      {"disliked", "+0007", 2, {"rated Song/2"}},
      {"disliked", "no", 0, {"rated Song/0"}},
  };
  for (const auto& step : steps) {
    post(_page, step.name, step.value);
    EXPECT_EQ(drain(step.events.size()), step.events) << step.name << " " << step.value;
    EXPECT_EQ(_player->song()->userReview(), step.review);
    EXPECT_EQ(LikeSongCommand->isChecked(), step.review == 1);
    EXPECT_EQ(DislikeSongCommand->isChecked(), step.review == 2);
  }
}

TEST_F(MusicPlayerTest, CheckMarksFollowTheReviewWithoutADelegate) {
  startService();
  publishSong("Song", "A", "B");
  drain(1);
  _player->setDelegate(nullptr);
  post(_page, "disliked", "true");
  // With no delegate there are no events for drain to wait on, so the queue runs until the check
  // mark itself changes.
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([] { return DislikeSongCommand->isChecked(); }, 5s));
  EXPECT_FALSE(LikeSongCommand->isChecked());
}

TEST_F(MusicPlayerTest, ShortcutLikesNeverTakeAReviewBack) {
  startService();
  publishSong("Song", "A", "B");
  drain(1);
  post(_page, "liked", "true");
  drain(1);

  KeyboardShortcutSystem shortcuts;
  // The song is already liked, so the request is announced but no script runs: the page's own like
  // would toggle it off.
  LikeSongCommand->execute(&shortcuts);
  EXPECT_EQ(drain(1), (Events{"will rate Song/1 1"}));
  EXPECT_TRUE(_page.frame->scripts.empty());

  DislikeSongCommand->execute(&shortcuts);
  // The review still reads 1 after the script has run; it changes only when the page posts the new
  // rating.
  EXPECT_EQ(drain(1), (Events{"will rate Song/1 2"}));
  EXPECT_EQ(_page.frame->scripts, (std::vector<std::string>{"Quellora.dislikeSong('');"}));

  // A menu item (any other sender) lets the page toggle.
  _page.frame->scripts.clear();
  foundation::Object menuItem;
  // The same like from another sender is not announced and does reach the page, although the song
  // is already liked.
  LikeSongCommand->execute(&menuItem);
  EXPECT_EQ(drain(0), Events{});
  EXPECT_EQ(_page.frame->scripts, (std::vector<std::string>{"Quellora.likeSong('');"}));
}

// A page whose process died has no song: the clear is announced with the stopped state and the
// disabled commands, and nothing the dead page posted of its next song survives.
TEST_F(MusicPlayerTest, APageWhoseProcessEndedLeavesNoSong) {
  startService();
  post(_page, "playback", "1");
  publishSong("Playing", "A", "B");
  // Two events: the state, reported inside the post, and the queued song.
  drain(2);
  foundation::testing::TestHttpServer images(
      [](const std::string&) { return foundation::testing::TestHttpServer::reply("404 Not Found", ""); });
  // Posted but not published, so these belong to the next song when the process ends.
  post(_page, "songTitle", "Half posted");
  post(_page, "songArtwork", images.url("/cover.png"));
  _player->pageProcessDidEnd();
  EXPECT_EQ(drain(3), (Events{"state 0", "song none", "commands 5"}));
  EXPECT_EQ(_player->song(), nullptr);
  EXPECT_EQ(_player->playbackState(), MusicPlayer::kStopped);

  post(_page, "songArtist", "Other");
  post(_page, "publishSong");
  // The "?" shows that "Half posted" is gone: the new song has only the artist posted since. A
  // song without a title is still announced.
  EXPECT_EQ(drain(1), (Events{"song ?/0"}));
  EXPECT_EQ(_player->song()->artist(), "Other");
  EXPECT_TRUE(images.requests().empty()) << "the dead page's artwork was fetched";

  // Without a song the end announces no clear.
  post(_page, "clearSong");
  drain(1);
  // The first end already stopped playback and disabled the commands, so nothing is left to
  // change.
  _player->pageProcessDidEnd();
  EXPECT_EQ(drain(0), Events{});
}

// Without a load there is no next song or service to fill, so publishing either is silent, and
// unknown names are ignored.
TEST_F(MusicPlayerTest, PostsBeforeTheFirstLoadAndUnknownPostsChangeNothing) {
  post(_page, "songTitle", "Early");
  post(_page, "publishSong");
  post(_page, "capability", "playPause");
  post(_page, "publishService");
  post(_page, "whatever", "x");
  post(_page, "publishStation");
  EXPECT_EQ(drain(0), Events{});
  EXPECT_EQ(_player->song(), nullptr);
  EXPECT_EQ(_player->service(), nullptr);
}

}  // namespace
}  // namespace quellora

namespace quellora {
namespace {

// Posts from child frames count only when the frame is of the main frame's site (scheme and
// registrable domain); a frame of another site is ignored, and logged once.
TEST_F(MusicPlayerTest, ChildFramesOfAnotherSiteNeverSpeakForTheService) {
  FrameFixture main("https://music.example.co.uk/listen", true);
  struct Case {
    const char* url;
    bool taken;
  };
  // The main frame's registrable domain is example.co.uk, since co.uk is a public suffix. A
  // subdomain and the bare domain match. ads.other.co.uk shares only the suffix, the http address
  // differs in scheme, example.co.uk.evil.net belongs to evil.net, and about:blank has no site.
  for (const Case& c : {Case{"https://player.example.co.uk/embed", true}, Case{"https://example.co.uk/", true},
                        Case{"https://ads.other.co.uk/banner", false}, Case{"http://player.example.co.uk/", false},
                        Case{"https://example.co.uk.evil.net/", false}, Case{"about:blank", false}}) {
    SCOPED_TRACE(c.url);
    load(main);
    post(main, "publishService");
    post(main, "enable", "playPause");
    // This posts through _page, which is a main frame too but not the one loaded in this loop.
    publishSong("Own", "Artist", "Album");
    drain(3);
    FrameFixture child(c.url, false);
    post(child, "songTitle", "Taken over");
    post(child, "songArtist", "Artist");
    post(child, "songAlbum", "Album");
    post(child, "publishSong");
    post(child, "enable", "playPause");
    post(child, "enable", "nextSong");
    // A frame that counts causes two events, the song and the commands. Its enable of playPause
    // adds none, as that command is already enabled and only its context moves.
    drain(c.taken ? 2 : 0);
    ASSERT_TRUE(_player->song());
    EXPECT_EQ(_player->song()->title(), c.taken ? "Taken over" : "Own");
    EXPECT_EQ(NextSongCommand->isEnabled(), c.taken);
    // The script goes to the frame that last enabled playPause, so exactly one of the two frames
    // receives it: the child if its posts count, otherwise the main frame.
    _player->playPause(nullptr);
    EXPECT_EQ(child.frame->scripts.size(), c.taken ? 1u : 0u);
    EXPECT_EQ(main.frame->scripts.size(), c.taken ? 0u : 1u);
    // A child of another site cannot take the service down either.
    post(child, "publishService");
    // Publishing disables the commands, so playPause stays enabled only if the child's post was
    // ignored.
    EXPECT_EQ(PlayPauseCommand->isEnabled(), !c.taken);
    drain(c.taken ? 1 : 0);
    main.frame->scripts.clear();
  }
}

}  // namespace
}  // namespace quellora
