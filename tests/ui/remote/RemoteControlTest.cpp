// The remote-control server and its clients over loopback: the full status, the player's events,
// what each client line does, many events from two threads at once, and the clients that misbehave.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "RemoteTestClient.h"
#include "RouterTestSupport.h"
#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayer.h"
#include "app/MusicService.h"
#include "app/Song.h"
#include "appkit/Application.h"
#include "appkit/Image.h"
#include "audio/AudioController.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "ui/remote/RemoteControlSystem.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::RemoteMessage;
using testing::RemoteTestClient;

// Installed while static objects are initialised, before any test body runs. The pointer is never
// read again, hence the maybe_unused mark.
[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

// A picture whose pixels are told apart: its corners in four colours.
std::shared_ptr<appkit::Image> picture(std::uint8_t red) {
  // Width and height differ, so swapped dimensions show up as well. Green runs 0, 100, 200 across
  // and blue 0, 200 down, which both fit a byte: the pixel at (2, 1) is {red, 200, 200, 255}.
  appkit::Bitmap bitmap(3, 2);
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x) {
      std::uint8_t* p = bitmap.pixel(x, y);
      p[0] = red, p[1] = static_cast<std::uint8_t>(x * 100), p[2] = static_cast<std::uint8_t>(y * 200), p[3] = 255;
    }
  }
  return std::make_shared<appkit::Image>(bitmap);
}

// The received bytes are decoded again and the pixels compared, so the check doesn't depend on how
// the encoder lays out its file. Data that can't be decoded gives false; the dimensions are
// compared too, since 3x2 and 2x3 pictures hold equally many bytes.
bool samePixels(const std::string& tiff, const appkit::Image& expected) {
  auto decoded = appkit::Image::imageWithData(foundation::Data(tiff.begin(), tiff.end()));
  return decoded && decoded->bitmap().width() == expected.bitmap().width() &&
         decoded->bitmap().height() == expected.bitmap().height() &&
         decoded->bitmap().pixels() == expected.bitmap().pixels();
}

// Text that doesn't parse becomes a default Value, so a broken message fails the caller's
// comparison instead of needing a check of its own.
foundation::Value json(const std::string& text) { return foundation::Value::fromJson(text).value_or(foundation::Value()); }

// Records the command's sender.
class CommandProbe : public foundation::Object {
 public:
  // Kept for comparing identities only: the pointers are never followed, so the probe needs no
  // ownership of its senders.
  std::vector<const foundation::Object*> senders;
  void probe(foundation::Object* sender) { senders.push_back(sender); }
  const foundation::ActionTable& actionTable() const override {
    // Built once, on the first call, on top of the base class's table. The "probe:" entry is what
    // setAction("probe:") names in the ClientLines test.
    static const foundation::ActionTable table(foundation::Object::actionTable(), {{"probe:", &CommandProbe::probe}});
    return table;
  }
};

// Each test gets its own controller with two recording speakers and a started server. The tests
// call the server's musicPlayerDid... methods themselves after updating the player, so a change
// made to _player alone isn't the event under test.
class RemoteControlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes before the server is created, because the server keeps its identifier in the user
    // defaults.
    test::forgetUserDefaults();
    AudioDevice::initialize();
    // No daemon to publish on: nothing reaches the machine's own Bonjour.
    _environment.set("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/quellora-test-bus");
    // The maker also stores the subsystem in _family, which is used right after this statement;
    // the set-up therefore relies on the controller's constructor running its makers before it
    // returns.
    _controller = std::make_shared<AudioController>(std::vector<AudioController::SubsystemMaker>{
        [this](AudioController& controller) {
          _family = std::make_shared<test::RecordingSubsystem<AudioSubsystem>>(controller, "speakers", nullptr);
          return _family;
        }});
    _kitchen = _family->addRecordingDevice("kitchen");
    _den = _family->addRecordingDevice("den");
    // Only the kitchen is enabled; the den stays off, so the full status shows both values of
    // "enabled", and a master volume change has one device to move.
    _kitchen->setEnabled(true);
    // Work queued by these changes runs out before the server exists, so the tests start from a
    // settled state.
    drain();
    _server = RemoteControlSystem::create(_controller);
    foundation::Error error;
    ASSERT_TRUE(_server->start(&error)) << error.description();
    ASSERT_NE(_server->port(), 0);
  }
  void TearDown() override {
    // StopClosesEveryClient has already released the server by now, so it may be null. The last
    // drain runs what is still queued on the main queue while the controller and the devices are
    // alive.
    if (_server) _server->stop();
    _server.reset();
    drain();
  }
  // The main queue runs its blocks in order, so once this marker has run, so has everything queued
  // before it. Blocks queued later, for instance by those very blocks, aren't covered.
  static void drain() {
    bool done = false;
    foundation::DispatchQueue::main().async([&] { done = true; });
    foundation::RunLoop::main().runUntil([&] { return done; }, 10s);
  }

  std::unique_ptr<RemoteTestClient> connect() {
    auto client = std::make_unique<RemoteTestClient>(_server->port());
    EXPECT_TRUE(client->connected());
    const std::size_t before = _server->connectedClientCount();
    // The kernel completes a loopback connection before the server has accepted it. Waiting for
    // the count to rise makes sure that events sent after this call find the client registered.
    foundation::RunLoop::main().runUntil([&] { return _server->connectedClientCount() > before; }, 10s);
    return client;
  }
  // Connects and reads the whole first status.
  std::unique_ptr<RemoteTestClient> connectWithStatus(std::vector<RemoteMessage>* status = nullptr) {
    // The server answers a Protocol line with its status in a fixed order of keys. Everything is
    // read here, so the next message a test sees belongs to what the test did itself.
    auto client = connect();
    client->send("Protocol: 1");
    std::vector<RemoteMessage> messages;
    for (const char* key : {"Server-Info", "Speaker-Info", "Command-Info", "Status", "Service-Title", "Service-Image",
                            "Song-Info"}) {
      auto message = client->next();
      EXPECT_TRUE(message && message->key == key) << "expected " << key << ", got " << (message ? message->key : "none");
      if (message) messages.push_back(*message);
    }
    // A cover follows only while a song is set; _player is null until startService() has run. Left
    // unread, the cover would be taken for the answer to the test's next step.
    if (_player && _player->song()) {
      auto cover = client->next();
      EXPECT_TRUE(cover && cover->key == "Cover-Image");
      if (cover) messages.push_back(*cover);
    }
    if (status) *status = messages;
    return client;
  }

  void startService() {
    // The player gets a command center of its own, apart from the shared one in which ClientLines
    // registers its commands.
    _player = MusicPlayer::create(std::make_shared<CommandCenter>());
    auto service = std::make_shared<MusicService>(foundation::Url::fromString("https://radio.example/"));
    // The line break followed by a well-formed "Status" line would read as a separate message if
    // the title were sent unchanged. Clients must see one line, with CR and LF each turned into a
    // blank.
    service->setTitle("Radio\r\nStatus: Forged");
    _icon = picture(10);
    service->setIcon(_icon);
    for (const auto& command : _player->commands()) service->addCapability(command);
    _player->setService(service);
    // All the player's commands are capabilities of the service but only the first is enabled, so
    // Command-Info must show "playPause" true and the other four false.
    _player->commands().front()->setEnabled(true);
    _server->musicPlayerDidStartMusicService(*_player, service);
  }
  // A null artwork is allowed and stands for a song without a cover. The song is set on the player
  // before the server is told, and connectWithStatus() also looks there to decide whether a cover
  // is due.
  void startSong(std::shared_ptr<appkit::Image> artwork) {
    auto song = std::make_shared<Song>();
    song->setTitle("Blue Train");
    song->setArtist("John Coltrane");
    song->setArtwork(std::move(artwork));
    _player->setSong(song);
    _server->musicPlayerDidStartSong(*_player, song);
  }

  // Declared first and so destroyed last: the changed environment outlasts the server and the
  // controller.
  foundation::testing::ScopedEnvironment _environment;
  std::shared_ptr<AudioController> _controller;
  std::shared_ptr<test::RecordingSubsystem<AudioSubsystem>> _family;
  std::shared_ptr<test::RecordingDevice> _kitchen, _den;
  std::shared_ptr<RemoteControlSystem> _server;
  std::shared_ptr<MusicPlayer> _player;
  std::shared_ptr<appkit::Image> _icon;
};

TEST_F(RemoteControlTest, IdentityIsTenDigitsKeptAcrossLaunches) {
  const std::string identifier = _server->serverIdentifier();
  ASSERT_EQ(identifier.size(), 10u);
  EXPECT_EQ(identifier.find_first_not_of("0123456789"), std::string::npos);
  // Dropping the shared defaults object stands in for a new launch: the next server can't rely on
  // that object and must find the saved identifier again.
  foundation::UserDefaults::resetStandardUserDefaults();
  EXPECT_EQ(RemoteControlSystem::create(_controller)->serverIdentifier(), identifier);
  foundation::UserDefaults::standardUserDefaults()->removeObject(RemoteControlSystem::kServerIdentifierKey);
  EXPECT_EQ(RemoteControlSystem::create(_controller)->serverIdentifier().size(), 10u);
}

TEST_F(RemoteControlTest, FullStatusBeforeAnyService) {
  auto client = connect();
  // Nothing until the client announces itself.
  EXPECT_TRUE(client->nothingFor(200ms));
  client->send("Protocol: 1");
  std::vector<RemoteMessage> status;
  for (int i = 0; i < 7; ++i) {
    if (auto message = client->next()) status.push_back(*message);
  }
  // Stops the test if a message was missing, since the lines below index all seven entries.
  ASSERT_EQ(status.size(), 7u);
  EXPECT_EQ(json(status[0].value), json(R"({"Protocol":"1"})"));
  EXPECT_EQ(json(status[1].value), json(R"({"MASTER":{"enabled":true,"volume":50},
      "kitchen":{"name":"Device kitchen","identifier":"kitchen","local":false,"enabled":true,"volume":50},
      "den":{"name":"Device den","identifier":"den","local":false,"enabled":false,"volume":50}})"))
      << status[1].value;
  EXPECT_EQ(status[2].value, "{}");
  EXPECT_EQ(status[3].value, "Stopped");
  EXPECT_EQ(status[4].value, "");
  EXPECT_TRUE(status[5].isData);
  EXPECT_EQ(status[5].value, "");  // "0": no image
  EXPECT_EQ(status[6].value, "{}");
  // No cover without a song: the next message is the answer to a second Protocol line, whose
  // speaker part is left out since nothing changed.
  client->send("Protocol: 1");
  for (const char* key : {"Server-Info", "Command-Info", "Status"}) {
    auto message = client->next();
    ASSERT_TRUE(message);
    EXPECT_EQ(message->key, key);
  }
}

TEST_F(RemoteControlTest, PlayerEventsReachEveryClient) {
  auto early = connect();  // never announced itself: gets the events all the same
  auto client = connectWithStatus();
  startService();
  for (auto* each : {early.get(), client.get()}) {
    auto title = each->next();
    ASSERT_TRUE(title);
    EXPECT_EQ(title->key, "Service-Title");
    EXPECT_EQ(title->value, "Radio  Status: Forged");  // a title cannot forge a message
    auto icon = each->next();
    ASSERT_TRUE(icon && icon->key == "Service-Image");
    EXPECT_TRUE(samePixels(icon->value, *_icon));
    auto commands = each->next();
    ASSERT_TRUE(commands && commands->key == "Command-Info");
    EXPECT_EQ(json(commands->value), json(R"({"playPause":true,"nextSong":false,"previousSong":false,
        "likeSong":false,"dislikeSong":false})")) << commands->value;
  }
  // Red is 200 here and 10 in the service's icon, so an icon sent in place of the cover would be
  // noticed.
  const auto artwork = picture(200);
  startSong(artwork);
  auto song = client->next();
  ASSERT_TRUE(song && song->key == "Song-Info");
  EXPECT_EQ(json(song->value), json(R"({"Title":"Blue Train","Artist":"John Coltrane","Review":0})")) << song->value;
  auto cover = client->next();
  ASSERT_TRUE(cover && cover->key == "Cover-Image");
  EXPECT_TRUE(samePixels(cover->value, *artwork));

  // A song without artwork must still produce a Cover-Image, or the client would go on showing the
  // previous song's picture.
  startSong(nullptr);
  EXPECT_EQ(client->next()->key, "Song-Info");
  auto noCover = client->next();
  ASSERT_TRUE(noCover);
  EXPECT_EQ(noCover->key, "Cover-Image");
  EXPECT_EQ(noCover->value, "");  // "0": an empty payload

  _player->setPlaybackState(1);
  _server->musicPlayerDidChangePlaybackState(*_player, 1);
  auto status = client->next();
  ASSERT_TRUE(status && status->key == "Status");
  EXPECT_EQ(status->value, "Playing");
}

TEST_F(RemoteControlTest, ClientLines) {
  // Both commands share one probe, so a single list shows whether either was performed. They go
  // into the process-wide center and aren't removed here, hence names that no other test uses.
  auto probe = std::make_shared<CommandProbe>();
  auto command = std::make_shared<Command>("remoteProbe", probe);
  command->setAction("probe:");
  command->setEnabled(true);
  CommandCenter::sharedCenter()->registerCommand(command);
  auto disabled = std::make_shared<Command>("remoteDisabled", probe);
  disabled->setAction("probe:");
  disabled->setEnabled(false);
  CommandCenter::sharedCenter()->registerCommand(disabled);

  auto client = connectWithStatus();
  auto other = connectWithStatus();
  // Moves the master away from its initial 50, so that the malformed and unknown-speaker lines
  // below can be seen to leave it at 80.
  _controller->setMasterVolume(80);
  drain();
  for (auto* each : {client.get(), other.get()}) ASSERT_EQ(each->next()->key, "Speaker-Info");

  struct Case {
    const char* line;
    std::function<void()> check;
  };
  // The count belongs to the whole process, so the disabled command is checked against this
  // starting value and not against zero.
  const long beeps = appkit::Application::beepCount();
  // The order matters, as each case builds on the state left by the one before. The kitchen goes
  // from 50 to 0 (-5 clamped), then to 100 (150 clamped), stays there for "nan" and "1e999", and
  // drops to 0 for "0x20".
  const Case cases[] = {
      {"Command: remoteProbe", [&] { EXPECT_EQ(probe->senders, std::vector<const foundation::Object*>{_server.get()}); }},
      {"Command: remoteDisabled", [&] {
         // The one sender is left over from the case before: a disabled command beeps and isn't
         // performed.
         EXPECT_EQ(probe->senders.size(), 1u);
         EXPECT_EQ(appkit::Application::beepCount(), beeps + 1);
       }},
      {"Command: no:such:command", [&] { EXPECT_EQ(probe->senders.size(), 1u); }},
      {"", [] {}},
      {"no colon here", [] {}},
      {"Speaker-Volume:", [] {}},
      {"Speaker-Volume: MASTER", [&] { EXPECT_EQ(_controller->masterVolume(), 80u); }},
      {"Speaker-Enable: MASTER yes", [&] { EXPECT_EQ(_controller->masterVolume(), 80u); }},
      {"Speaker-Enable: den yes", [&] { EXPECT_TRUE(_den->isEnabled()); }},
      {"Speaker-Enable: den 0", [&] { EXPECT_FALSE(_den->isEnabled()); }},
      {"Speaker-Volume: kitchen -5", [&] { EXPECT_EQ(_kitchen->audioVolume(), 0); }},
      {"Speaker-Volume: kitchen 150", [&] { EXPECT_EQ(_kitchen->audioVolume(), 100); }},
      {"Speaker-Volume: kitchen nan", [&] { EXPECT_EQ(_kitchen->audioVolume(), 100); }},
      {"Speaker-Volume: kitchen 1e999", [&] { EXPECT_EQ(_kitchen->audioVolume(), 100); }},
      {"Speaker-Volume: kitchen 0x20", [&] { EXPECT_EQ(_kitchen->audioVolume(), 0); }},  // decimal 0, then "x20"
      {"Speaker-Volume: nowhere 30", [&] { EXPECT_EQ(_controller->masterVolume(), 80u); }},
      {"Status: Playing", [] {}},
      {"protocol: 1", [] {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    client->send(c.line);
    // The line has to cross the socket before the server can act on it. The 50 ms give it time to
    // arrive, and the second drain runs whatever its arrival queued on the main queue.
    drain();
    foundation::RunLoop::main().runFor(50ms);
    drain();
    c.check();
  }
  // The connection survived every line: a Protocol line is still answered.
  client->send("Protocol: 2");
  // Speaker-Info messages caused by the cases are still waiting in the stream, so they are skipped
  // until the answer turns up or next() times out.
  std::optional<RemoteMessage> message;
  do {
    message = client->next();
  } while (message && message->key != "Server-Info");
  EXPECT_TRUE(message);
  EXPECT_EQ(_server->connectedClientCount(), 2u);
}

TEST_F(RemoteControlTest, MasterVolumeFromOneClient) {
  auto sender = connectWithStatus();
  auto other = connectWithStatus();
  auto late = connect();  // never had "MASTER"
  sender->send("Speaker-Volume: MASTER 40.5");
  // The wait gives up silently after ten seconds; the assertion after it turns that into a
  // failure.
  foundation::RunLoop::main().runUntil([&] { return _controller->masterVolume() == 40; }, 10s);
  ASSERT_EQ(_controller->masterVolume(), 40u);
  // The sender knows the master volume it asked for (40.5 cached, 40 applied: it hears 40 once);
  // the others hear the master and the moved device.
  auto fromSender = sender->next();
  // The kitchen is the only enabled device, so it follows the master from 50 to 40.
  ASSERT_TRUE(fromSender && fromSender->key == "Speaker-Info");
  auto senderInfo = json(fromSender->value);
  EXPECT_EQ(senderInfo.dictionary()->at("kitchen").dictionary()->at("volume").doubleValue(), 40);
  auto fromOther = other->next();
  ASSERT_TRUE(fromOther && fromOther->key == "Speaker-Info");
  EXPECT_EQ(json(fromOther->value).dictionary()->at("MASTER").dictionary()->at("volume").doubleValue(), 40);
  auto fromLate = late->next();
  ASSERT_TRUE(fromLate && fromLate->key == "Speaker-Info");
  EXPECT_EQ(json(fromLate->value).dictionary()->count("MASTER"), 1u);
}

TEST_F(RemoteControlTest, DeviceRemovedAndAddedAgainIsAnnouncedAgain) {
  auto client = connectWithStatus();
  _family->removeAudioDevice(_den);
  // The removal has to be handled before the den comes back; otherwise the server might see no
  // change at all.
  drain();
  auto gone = client->next();
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->key, "Speaker-Disconnect");
  EXPECT_EQ(gone->value, "den");
  // Back with the very same state: announced again all the same.
  _den = _family->addRecordingDevice("den");
  drain();
  std::optional<RemoteMessage> info;
  // Other kinds of message may come first. A server that still remembered the den's old state
  // would find no difference and send nothing, and this loop would end empty.
  do {
    info = client->next();
  } while (info && info->key != "Speaker-Info");
  ASSERT_TRUE(info);
  EXPECT_EQ(json(info->value).dictionary()->count("den"), 1u) << info->value;
}

TEST_F(RemoteControlTest, SpeakerStateThatCannotBeWrittenLeavesTheCacheAsItWas) {
  auto client = connectWithStatus();
  // The byte 0xff never occurs in valid UTF-8, so this name can't be written as JSON. The new
  // volume gives the server a change it would have to announce.
  _den->setDeviceName("bad \xff name");
  _den->setAudioVolume(20);
  drain();
  // Nothing could be sent; once the name is fixed, the change still reaches the client.
  _den->setDeviceName("Den");
  _controller->setMasterVolume(_controller->masterVolume());
  // Posted by hand so that the server compares the speakers with its cache again, whether or not
  // setting the same master volume led to a notification.
  foundation::NotificationCenter::defaultCenter().post(kAudioControllerVolumesDidChangeNotification);
  std::optional<RemoteMessage> info;
  do {
    info = client->next();
  } while (info && info->key != "Speaker-Info");
  ASSERT_TRUE(info);
  auto speakers = json(info->value);
  ASSERT_TRUE(speakers.dictionary() && speakers.dictionary()->count("den")) << info->value;
  EXPECT_EQ(speakers.dictionary()->at("den").dictionary()->at("name").stringValue(), "Den");
}

TEST_F(RemoteControlTest, EventsFromTwoThreadsNeverSplitAMessage) {
  startService();
  auto first = connectWithStatus();
  auto second = connectWithStatus();
  std::atomic<bool> running{true};
  // Volume notifications are posted from this thread while the main thread sends player events, so
  // messages for one socket come from both. Nothing before the join may return early, as with an
  // ASSERT: destroying a thread that is still joinable ends the process.
  std::thread volumes([&] {
    for (int i = 0; running && i < 400; ++i) {
      foundation::NotificationCenter::defaultCenter().post(kAudioControllerVolumesDidChangeNotification);
    }
  });
  for (int i = 0; i < 200; ++i) {
    _kitchen->setAudioVolume(i % 100);  // a real change now and then
    _server->musicPlayerDidChangePlaybackState(*_player, i % 3);
    _server->musicPlayerDidStartMusicService(*_player, _player->service());
  }
  running = false;
  volumes.join();
  // Each client's stream parses whole to its end: every event's messages came in one piece.
  for (auto* client : {first.get(), second.get()}) {
    int statuses = 0;
    while (auto message = client->next(2s)) {
      if (message->key == "Status") ++statuses;
    }
    EXPECT_EQ(statuses, 200);
  }
}

TEST_F(RemoteControlTest, ClientThatNeverReadsIsDroppedAndTheOthersGoOn) {
  startService();
  // Made directly, not through connect(), to pass false for a small receive buffer. Nothing reads
  // from it, so the server's data soon has nowhere to go.
  RemoteTestClient silent(_server->port(), false);
  auto reader = connectWithStatus();
  // Both clients must be counted before the loop below, whose condition would otherwise be false
  // at once and send nothing.
  foundation::RunLoop::main().runUntil([&] { return _server->connectedClientCount() == 2; }, 10s);
  // A picture that does not compress: each service start sends the client most of a megabyte.
  appkit::Bitmap noise(400, 400);
  std::uint32_t state = 12345;
  // A fixed seed gives the same noise on each run. The 32-bit state wraps around and its top byte
  // is used, the first being 211; 400 x 400 pixels of four bytes make 640,000 bytes.
  for (auto& byte : noise.pixels()) byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 24);
  auto poster = std::make_shared<appkit::Image>(noise);
  _player->service()->setIcon(poster);
  for (int i = 0; i < 200 && _server->connectedClientCount() == 2; ++i) {
    _server->musicPlayerDidStartMusicService(*_player, _player->service());
    // The reader is emptied after each round so that it doesn't fall behind and get dropped like
    // the silent client.
    while (auto message = reader->next(100ms)) {
    }
  }
  EXPECT_EQ(_server->connectedClientCount(), 1u);
  _player->setPlaybackState(2);
  _server->musicPlayerDidChangePlaybackState(*_player, 2);
  std::optional<RemoteMessage> status;
  do {
    status = reader->next();
  } while (status && status->key != "Status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->value, "Paused");
}

TEST_F(RemoteControlTest, OverlongLineEndsThatClientOnly) {
  auto reader = connectWithStatus();
  auto flooder = connect();
  // Twice the limit, so the server has to give up on the line long before its end arrives. The
  // client's send() simply returns if the connection breaks midway.
  flooder->send(std::string(RemoteControlSystem::kMaximumLineLength * 2, 'x'));
  EXPECT_TRUE(flooder->closedWithin(10s));
  reader->send("Protocol: 1");
  // The first message read must be the answer itself: the other client's end sends nothing to this
  // one.
  auto answer = reader->next();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->key, "Server-Info");
}

TEST_F(RemoteControlTest, StopClosesEveryClient) {
  auto client = connectWithStatus();
  _server->stop();
  EXPECT_TRUE(client->closedWithin(10s));
  _server.reset();  // nothing of it runs afterwards, though the client's line is still on its way
  client->send("Protocol: 1");
  // Gives late blocks their chance to run now that the server is gone; one that still used it
  // would do so here.
  drain();
}

}  // namespace
}  // namespace quellora
