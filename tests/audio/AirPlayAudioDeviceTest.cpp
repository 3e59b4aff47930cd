// The speaker session against a scripted speaker on loopback: capabilities from the TXT record,
// the order and content of ANNOUNCE, SETUP, RECORD, volume, song and TEARDOWN, answers that come in
// pieces, the digest password flow with its retry counts, and the failures that disable a device.

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "FakeSpeaker.h"
#include "RouterTestSupport.h"
#include "SpeakerPort.h"
#include "app/MusicPlayer.h"
#include "app/Song.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AirPlayAudioSubsystem.h"
#include "audio/SharedBuffer.h"
#include "audio/ZVNetServiceBrowser.h"
#include "bonjour/NetService.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"
#include "sockets/SocketAddress.h"

namespace quellora {
namespace {

using foundation::Data;
using test::FakeSpeaker;
using test::SpeakerPort;
using test::SpeakerRequest;
using test::bigEndian;

// This initialiser runs at static initialisation, before main starts a test, so the router
// environment is in place before the first fixture is built. Nothing reads the pointer afterwards,
// hence maybe_unused.
[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

// The upper bound for one wait, not a fixed delay. Only a condition that stays false costs the
// whole of it.
constexpr auto kWait = std::chrono::seconds(30);

// Runs the main loop while it waits, so notifications and answers are handled on this thread
// between two looks at the condition. A plain sleep here would stall the session under test. The
// result is the condition's, so callers assert it before they index into requests or notices.
bool waitFor(const std::function<bool()>& condition) {
  return foundation::RunLoop::main().runUntil(condition, kWait);
}

// Builds the wire form of a TXT record, in which one length byte stands before each entry: "et=1"
// becomes 04 65 74 3D 31. The length is cut to a byte, so an entry may have at most 255
// characters. An empty list gives an empty record.
Data txtRecord(const std::vector<std::string>& entries) {
  Data record;
  for (const std::string& entry : entries) {
    record.push_back(static_cast<std::uint8_t>(entry.size()));
    record.insert(record.end(), entry.begin(), entry.end());
  }
  return record;
}

// Gives the digest as 32 lower-case hex characters, high half of each byte first, so 0xA7 becomes
// "a7". The password test compares this text with the session's answer, so the case of the letters
// matters.
std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr);
  static const char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned int i = 0; i < length; ++i) {
    hex += kHex[digest[i] >> 4];
    hex += kHex[digest[i] & 15];
  }
  return hex;
}

// The value `name` has in the build's AirPlay configuration file.
std::string configuredValue(const std::string& name) {
  std::ifstream file(QUELLORA_AIRPLAY_KEY_FILE);
  for (std::string line; std::getline(file, line);) {
    // rfind with position 0 matches only at the start of the line, so a name inside another
    // entry's value is not taken. The 3 skips " = ". The first matching line wins, and a file that
    // cannot be opened or lacks the name gives an empty string.
    if (line.rfind(name + " = ", 0) == 0) return line.substr(name.size() + 3);
  }
  return {};
}

// What a test keeps of one notification after its callback has returned. The object pointer does
// not keep the sender alive and is only compared, never followed.
struct Notice {
  std::string name;
  foundation::Dictionary userInfo;
  const void* object = nullptr;  // the notification's, as the centre holds it
};

// Each test gets its own controller with one AirPlay subsystem and collects in _notices each error
// or password notification posted meanwhile. Tests drive a device directly and read the outcome
// from three places: the speaker's requests, the device's state and these notices.
class AirPlayAudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::LogCapture::shared().take();
    test::forgetUserDefaults();
    AudioDevice::initialize();
    // The maker keeps a second reference to the subsystem it hands to the controller, so tests
    // work on the very object the controller uses. The lines below rely on the controller having
    // called the maker before its constructor returns.
    _controller = std::make_shared<AudioController>(std::vector<AudioController::SubsystemMaker>{
        [this](AudioController& controller) {
          _subsystem = std::make_shared<AirPlayAudioSubsystem>(controller);
          return _subsystem;
        }});
    // Has to come before a device connects: SETUP tells the speaker the subsystem's control and
    // timing ports, and the session test expects a control port other than 0.
    _subsystem->prepareAudioStream(nullptr);
    for (const char* name : {kAudioDeviceDidErrorNotification, kAudioDeviceNeedsPasswordNotification}) {
      // With no object given, notices from every sender arrive. Tests with more than one device
      // tell them apart by the object that is stored along.
      _tokens.push_back(foundation::NotificationCenter::defaultCenter().addObserver(
          name, nullptr, [this](const foundation::Notification& note) {
            _notices.push_back({note.name, note.userInfo, note.object.get()});
          }));
    }
  }
  void TearDown() override {
    // The observers capture this fixture, so they go before it does. One left behind would append
    // to a destroyed _notices when a later test posts.
    for (auto token : _tokens) foundation::NotificationCenter::defaultCenter().removeObserver(token);
    _subsystem->endAudioStream();
  }

  std::shared_ptr<bonjour::NetService> service(const std::string& name, std::uint16_t port,
                                               const std::vector<std::string>& txt,
                                               std::vector<Data> addresses = {}) {
    // Without addresses of its own the service is reachable on loopback at the given port, which
    // is where FakeSpeaker listens. Only the address-matching test passes its own list.
    if (addresses.empty()) addresses.push_back(*sockets::SocketAddress::fromHost("127.0.0.1", port));
    return bonjour::NetService::resolved("local.", "_raop._tcp.", name, "127.0.0.1", port, std::move(addresses),
                                         txtRecord(txt));
  }

  // Makes a device that the subsystem knows and that is enabled, but opens no connection: the test
  // calls prepareAudioStream for that. The fixed service name splits into identifier
  // "0A1B2C3D4E5F" and name "Kitchen", so a test that needs two devices at once builds them
  // itself.
  std::shared_ptr<AirPlayAudioDevice> device(std::uint16_t port, const std::vector<std::string>& txt) {
    auto made = AirPlayAudioDevice::initWithSubsystemNetService(_subsystem, service("0A1B2C3D4E5F@Kitchen", port, txt));
    _subsystem->addAudioDevice(made);
    made->setEnabled(true);
    return made;
  }

  // Names in order of arrival, so a single comparison with a list checks the order and also that
  // nothing was sent in addition.
  std::vector<std::string> methods(const FakeSpeaker& speaker) const {
    std::vector<std::string> names;
    for (const auto& request : speaker.requests()) names.push_back(request.method);
    return names;
  }

  std::shared_ptr<AudioController> _controller;
  std::shared_ptr<AirPlayAudioSubsystem> _subsystem;
  std::vector<foundation::ObserverToken> _tokens;
  std::vector<Notice> _notices;
};

// The answers of a speaker that takes everything; SETUP names its ports as shairport-sync does,
// the audio port last.
std::vector<std::string> acceptingSpeaker(const SpeakerRequest& request) {
  // Each string in the returned vector is sent as a piece of its own, here the whole answer in
  // one. The three ports and the session "ABC" differ from one another so that tests can tell
  // which value the session took from where.
  if (request.method == "SETUP") {
    return {test::okAnswer(request,
                           "Transport: RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=6201;"
                           "timing_port=6202;server_port=6203\r\nSession: ABC\r\n")};
  }
  // 2205 differs from the 11025 that a device otherwise reports, so a test can see whether this
  // header was used.
  if (request.method == "RECORD") return {test::okAnswer(request, "Audio-Latency: 2205\r\n")};
  return {test::okAnswer(request)};
}

TEST_F(AirPlayAudioDeviceTest, NamesComeFromTheServiceName) {
  struct Case {
    const char* service;
    const char* identifier;
    const char* name;
  };
  // The name is split at "@". What follows a second "@" is dropped, so "Living@Room" gives
  // "Living". With nothing before the sign the identifier is empty, and without a sign both parts
  // are the whole text.
  const Case cases[] = {
      {"0A1B2C3D4E5F@Kitchen", "0A1B2C3D4E5F", "Kitchen"},
      {"0A1B2C3D4E5F@Living@Room", "0A1B2C3D4E5F", "Living"},
      {"@Lonely", "", "Lonely"},
      {"NoAtSign", "NoAtSign", "NoAtSign"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AirPlayAudioDevice::airPlayIdentifierFromNetworkName(c.service), c.identifier) << c.service;
    EXPECT_EQ(AirPlayAudioDevice::airPlayNameFromNetworkName(c.service), c.name) << c.service;
  }
}

TEST_F(AirPlayAudioDeviceTest, CapabilitiesComeFromTheTxtRecord) {
  struct Case {
    std::vector<std::string> txt;
    bool text, image, progress, encryption, upperCase;
  };
  // In the md list 0 stands for text, 1 for pictures and 2 for progress. Encryption is required
  // unless et lists 0, so a missing et requires it too. The ramach rows show that such an entry
  // requires it even with et=0, while upper-case digests come only with the exact "AirPort1,1"
  // row, not with "xAirPort1,1".
  const Case cases[] = {
      {{}, false, false, false, true, false},
      {{"et=0,1", "md=0,1,2"}, true, true, true, false, false},
      {{"et=1", "md=1"}, false, true, false, true, false},
      {{"et=0", "ramach=AirPort1,1"}, false, false, false, true, true},
      {{"et=0", "ramach=AirPort4,107"}, false, false, false, true, false},
      {{"et=0", "ramach=xAirPort1,1"}, false, false, false, true, false},
      {{"et=0", "md=0"}, true, false, false, false, false},
      // Not UTF-8: as if absent, so encryption is required.
      {{std::string("et=\xff\x30", 5)}, false, false, false, true, false},
  };
  for (const Case& c : cases) {
    // Port 1 is never contacted: capabilities are read from the TXT record alone, with no stream
    // prepared.
    auto made = AirPlayAudioDevice::initWithSubsystemNetService(_subsystem, service("A@B", 1, c.txt));
    const std::string label = c.txt.empty() ? "(none)" : c.txt.front();
    EXPECT_EQ(made->supportsTextMetadata(), c.text) << label;
    EXPECT_EQ(made->supportsImageMetadata(), c.image) << label;
    EXPECT_EQ(made->supportsProgressMetadata(), c.progress) << label;
    EXPECT_EQ(made->deviceRequiresEncryption(), c.encryption) << label;
    EXPECT_EQ(made->authenticationIsUpperCase(), c.upperCase) << label;
  }
}

// The device takes over the newer service both times, but its name changes only for a shorter one:
// "Kitchen speaker" leaves "Kitchen" as it is, then "Den" replaces it.
TEST_F(AirPlayAudioDeviceTest, DuplicateServiceRenamesOnlyWhenShorter) {
  auto made = AirPlayAudioDevice::initWithSubsystemNetService(_subsystem, service("ID@Kitchen", 1, {}));
  auto longer = service("ID@Kitchen speaker", 2, {});
  made->updateNetService(longer);
  EXPECT_EQ(made->deviceName(), "Kitchen");
  EXPECT_EQ(made->netService(), longer);
  auto shorter = service("ID@Den", 3, {});
  made->updateNetService(shorter);
  EXPECT_EQ(made->deviceName(), "Den");
  EXPECT_EQ(made->netService(), shorter);
}

TEST_F(AirPlayAudioDeviceTest, SessionAnnouncesSetsUpRecordsAndTearsDown) {
  // The CSeq can be written out as 1 because ANNOUNCE is the first request of a connection. The
  // empty line that ends the header arrives only with the second piece, so a session that acted on
  // the first would send SETUP too early.
  auto speaker = FakeSpeaker::start([](const SpeakerRequest& request) -> std::vector<std::string> {
    // The ANNOUNCE answer comes in two pieces: the session waits for the whole of it.
    if (request.method == "ANNOUNCE") return {"RTSP/1.0 200 OK\r\nCSeq: 1\r\n", "Server: Test\r\n\r\n"};
    return acceptingSpeaker(request);
  });
  ASSERT_TRUE(speaker);
  // An et without 0 makes encryption required, which is why the challenge header and the key lines
  // are expected below. md=0,1 allows the text and the picture that showSong sends later.
  auto kitchen = device(speaker->port(), {"md=0,1", "et=1"});
  kitchen->prepareAudioStream(nullptr);
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 4; }));
  ASSERT_EQ(methods(*speaker), (std::vector<std::string>{"ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER"}));

  const SpeakerRequest& announce = speaker->requests()[0];
  const std::string uri = "rtsp://127.0.0.1/" + kitchen->rtspLocalSessionIdentifier();
  EXPECT_EQ(kitchen->rtspLocalSessionIdentifier().size(), 10u);
  EXPECT_EQ(announce.header.substr(0, announce.header.find("\r\n")), "ANNOUNCE " + uri + " RTSP/1.0");
  EXPECT_EQ(announce.sequence, 1);
  EXPECT_EQ(announce.value("Content-Type"), "application/sdp");
  EXPECT_EQ(announce.value("Apple-Challenge"), configuredValue("appleChallenge"));
  // configuredValue gives an empty string for a name it does not find, and a header that was not
  // sent also reads as empty. The length check keeps two empty strings from passing as equal.
  EXPECT_EQ(announce.value("Apple-Challenge").size(), 22u);
  EXPECT_EQ(announce.value("Client-Instance"), kitchen->rtspClientIdentifier());
  EXPECT_EQ(announce.value("DACP-ID"), kitchen->rtspClientIdentifier());
  EXPECT_EQ(kitchen->rtspClientIdentifier().size(), 16u);
  const std::string sdpStart = "v=0\r\no=";
  EXPECT_EQ(announce.body.substr(0, sdpStart.size()), sdpStart);
  // The first field of the o= line is not pinned down, so the search starts at the space behind
  // it.
  EXPECT_NE(announce.body.find(" " + kitchen->rtspLocalSessionIdentifier() + " 0 IN IP4 127.0.0.1\r\n"),
            std::string::npos);
  // One search over several lines, so they must follow each other directly and in this order. For
  // the key and the vector only the presence of their lines is checked, not the values.
  EXPECT_NE(announce.body.find("c=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio 0 RTP/AVP 96\r\na=rtpmap:96 AppleLossless\r\n"
                               "a=fmtp:96 352 0 16 40 10 14 2 255 0 0 44100\r\na=rsaaeskey:"),
            std::string::npos);
  EXPECT_NE(announce.body.find("\r\na=aesiv:"), std::string::npos);

  const SpeakerRequest& setup = speaker->requests()[1];
  EXPECT_EQ(setup.sequence, 2);
  EXPECT_EQ(setup.value("Transport"),
            "RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=" +
                std::to_string(_subsystem->controlSocketPort()) +
                ";timing_port=" + std::to_string(_subsystem->timingSocketPort()));
  // The comparison above would also hold if both sides said port 0, so an opened control socket is
  // checked separately.
  EXPECT_NE(_subsystem->controlSocketPort(), 0);

  const SpeakerRequest& record = speaker->requests()[2];
  // The identifier comes from the SETUP answer. TEARDOWN has to carry it again, as checked at the
  // end.
  EXPECT_EQ(record.value("Session"), "ABC");
  EXPECT_EQ(record.value("RTP-Info"), "seq=39564;rtptime=3179402684");
  EXPECT_EQ(record.value("Range"), "ntp=0-");

  const SpeakerRequest& volume = speaker->requests()[3];
  EXPECT_EQ(volume.value("Content-Type"), "text/parameters");
  // The volumes in these tests lie on the line (volume - 100) * 0.31: 50 gives -15.5, 75 gives
  // -7.75 and 100 gives 0.
  EXPECT_EQ(volume.body, "volume: -15.500000\r\n");  // the new device's 50

  EXPECT_EQ(kitchen->connectionState(), AirPlayAudioDevice::kStreaming);
  EXPECT_EQ(kitchen->audioLatencyInFrames(), 2205u);
  ASSERT_TRUE(kitchen->audioSocketAddress());
  // Audio goes to the speaker's server_port and sync to its control_port, both from the SETUP
  // answer, not to the RTSP port the service was found at.
  EXPECT_EQ(sockets::SocketAddress::port(*kitchen->audioSocketAddress()), 6203);
  EXPECT_EQ(sockets::SocketAddress::port(*kitchen->controlSocketAddress()), 6201);
  EXPECT_EQ(_subsystem->connectedDevices().size(), 1u);

  // The song: DMAP text (no album), then an empty picture for a song without artwork.
  auto song = std::make_shared<Song>();
  song->setTitle("Ab");
  song->setArtist("C");
  kitchen->showSong(song);
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 6; }));
  const SpeakerRequest& text = speaker->requests()[4];
  EXPECT_EQ(text.value("Content-Type"), "application/x-dmap-tagged");
  // The same timestamp as in RECORD, as the test has put no audio into the stream since then.
  EXPECT_EQ(text.value("RTP-Info"), "rtptime=3179402684");
  // The length is given because the text contains zero bytes, at the first of which the string
  // would otherwise end. minm takes 4 + 4 + 2 = 10 bytes and asar 4 + 4 + 1 = 9, so mlit holds 19
  // (0x13), and its own 8 bytes make 27. The literals are split since "A" and "C" are hex digits
  // and would join the escape before them.
  const std::string dmap("mlit\0\0\0\x13minm\0\0\0\x02" "Abasar\0\0\0\x01" "C", 27);
  EXPECT_EQ(text.body, dmap);
  const SpeakerRequest& picture = speaker->requests()[5];
  EXPECT_EQ(picture.value("Content-Type"), "image/jpeg");
  EXPECT_EQ(picture.value("Content-Length"), "0");

  kitchen->adjustVolume(75);
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 7; }));
  EXPECT_EQ(speaker->requests()[6].body, "volume: -7.750000\r\n");

  kitchen->endAudioStream();
  // The connection closes after TEARDOWN, so once it is gone the last request is settled and can
  // be read.
  ASSERT_TRUE(waitFor([&] { return !speaker->connected(); }));
  EXPECT_EQ(speaker->requests().back().method, "TEARDOWN");
  EXPECT_EQ(speaker->requests().back().value("Session"), "ABC");
  EXPECT_EQ(kitchen->connectionState(), AirPlayAudioDevice::kIdle);
  EXPECT_TRUE(_subsystem->connectedDevices().empty());
  // A stream ended on purpose is not a failure: it must not post an error notice.
  EXPECT_TRUE(_notices.empty());
}

// A receiver reads one request at a time and drops what comes with it: each request waits for
// the answer to the one before, also those whose answer is not looked at.
TEST_F(AirPlayAudioDeviceTest, RequestsWaitForTheAnswerBefore) {
  auto speaker = FakeSpeaker::start([](const SpeakerRequest& request) -> std::vector<std::string> {
    // Answers that come in two pieces, 50 ms apart.
    const std::string answer = acceptingSpeaker(request)[0];
    return {answer.substr(0, 10), answer.substr(10)};
  });
  ASSERT_TRUE(speaker);
  auto kitchen = device(speaker->port(), {"md=0,1", "et=0"});
  auto song = std::make_shared<Song>();
  song->setTitle("Ab");
  MusicPlayer player(nullptr);
  // The subsystem hears of the song before the device connects. The device must therefore send it
  // by itself once it streams, which makes six requests: three to open the session, then volume,
  // text and picture.
  _subsystem->musicPlayerDidStartSong(player, song);
  kitchen->prepareAudioStream(nullptr);
  // RECORD's answer brings the volume, then the song's text and picture at once.
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 6; }));
  kitchen->adjustVolume(75);
  // A second change while the first still waits would take its place.
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 7; }));
  kitchen->adjustVolume(100);
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 8; }));
  kitchen->endAudioStream();
  ASSERT_TRUE(waitFor([&] { return !speaker->connected(); }));
  EXPECT_EQ(methods(*speaker), (std::vector<std::string>{"ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER", "SET_PARAMETER",
                                                         "SET_PARAMETER", "SET_PARAMETER", "SET_PARAMETER", "TEARDOWN"}));
  for (std::size_t i = 0; i < speaker->requests().size(); ++i) {
    const SpeakerRequest& request = speaker->requests()[i];
    // CSeq counts from 1 without gaps, so a number given to a request that was then dropped or
    // reordered would show here.
    EXPECT_EQ(request.sequence, static_cast<long>(i + 1));
    // The stream's end does not wait: its TEARDOWN may go out before the last answer.
    if (request.method != "TEARDOWN") {
      EXPECT_FALSE(request.beforeEarlierAnswer) << request.header;
    }
  }
  EXPECT_EQ(speaker->requests()[6].body, "volume: -7.750000\r\n");
  EXPECT_EQ(speaker->requests()[7].body, "volume: 0.000000\r\n");
}

// A speaker slow to answer: of what is asked for meanwhile only the latest volume and the latest
// song's text and artwork go out, in the order of their last change, with CSeqs in sending order.
TEST_F(AirPlayAudioDeviceTest, OnlyTheLatestVolumeAndSongWaitForASlowSpeaker) {
  auto speaker = FakeSpeaker::start([](const SpeakerRequest& request) -> std::vector<std::string> {
    const std::string answer = acceptingSpeaker(request)[0];
    if (request.method != "SET_PARAMETER") return {answer};
    // A character every 50 ms, the rest 500 ms after the first.
    std::vector<std::string> pieces;
    // At 50 ms a piece, the ten single characters hold back the end of each SET_PARAMETER answer
    // for about half a second. The changes made below all fall into that gap.
    for (std::size_t i = 0; i < 10; ++i) pieces.push_back(answer.substr(i, 1));
    pieces.push_back(answer.substr(10));
    return pieces;
  });
  ASSERT_TRUE(speaker);
  auto kitchen = device(speaker->port(), {"md=0,1", "et=0"});
  kitchen->prepareAudioStream(nullptr);
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 4; }));  // the first volume, unanswered
  auto song = [](const char* title) {
    auto made = std::make_shared<Song>();
    made->setTitle(title);
    return made;
  };
  // A later change replaces the waiting one of its kind and moves behind the others. Volume 10
  // gives way to 20 and song A to B, then volume 100 replaces 20 and lines up after song B. So
  // text and picture of B go out first and volume 100 last. If a volume kept its first place, it
  // would come before the song.
  kitchen->adjustVolume(10);
  kitchen->showSong(song("A"));
  kitchen->adjustVolume(20);
  kitchen->showSong(song("B"));
  kitchen->adjustVolume(100);
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 7; }));
  // Longer than the half second the last answer takes, so a superseded change still in the queue
  // would have time to go out and spoil the list below.
  foundation::RunLoop::main().runFor(std::chrono::milliseconds(800));  // nothing more comes
  kitchen->endAudioStream();
  ASSERT_TRUE(waitFor([&] { return !speaker->connected(); }));
  const auto& requests = speaker->requests();
  ASSERT_EQ(methods(*speaker), (std::vector<std::string>{"ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER", "SET_PARAMETER",
                                                         "SET_PARAMETER", "SET_PARAMETER", "TEARDOWN"}));
  EXPECT_EQ(requests[3].body, "volume: -15.500000\r\n");
  EXPECT_EQ(requests[4].value("Content-Type"), "application/x-dmap-tagged");
  // The count 9 covers the tag, four length bytes and the letter. Without it the search text would
  // end at the first zero byte and match any title.
  EXPECT_NE(requests[4].body.find("minm\0\0\0\x01" "B", 0, 9), std::string::npos);
  EXPECT_EQ(requests[5].value("Content-Type"), "image/jpeg");
  EXPECT_EQ(requests[6].body, "volume: 0.000000\r\n");
  for (std::size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].sequence, static_cast<long>(i + 1));
  EXPECT_TRUE(_notices.empty());
}

// A listener whose backlog is full: a connection to it never completes.
class FullListener {
 public:
  // Port 0 lets the system choose, and getsockname reads the choice back into the address the
  // fillers connect to. If bind or listen fails, _port stays 0, which the test asserts against
  // before it uses the listener. Nothing ever accepts, so the queue stays full as long as the
  // object lives.
  FullListener() : _fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(_fd, 0) != 0) return;
    ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length);
    _port = ntohs(address.sin_port);
    // Backlog 0 takes one connection; two leave no room.
    for (int& filler : _fillers) {
      // Non-blocking, because a connect that finds the queue full would otherwise hold up the
      // constructor. The outcome is not looked at: a connection still in progress serves as well.
      // The sockets stay open until the destructor, since closing them could make room.
      filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
  }
  ~FullListener() {
    // After a failed bind or listen the fillers are still -1, for which close merely returns an
    // error.
    for (int filler : _fillers) ::close(filler);
    ::close(_fd);
  }
  std::uint16_t port() const { return _port; }

 private:
  int _fd;
  int _fillers[2] = {-1, -1};
  std::uint16_t _port = 0;
};

// Each waits for the session's time-out: both run at once. A silent speaker also gets far more
// changes than it could take meanwhile.
TEST_F(AirPlayAudioDeviceTest, ASpeakerThatNeverConnectsOrNeverAnswersFailsAfterTheTimeOut) {
  FullListener full;
  ASSERT_NE(full.port(), 0);
  auto silent = FakeSpeaker::start([](const SpeakerRequest& request) -> std::vector<std::string> {
    // Everything up to RECORD is answered, so this device reaches streaming and then waits in vain
    // for the answer to its first volume. The other device never gets past connecting.
    if (request.method == "SET_PARAMETER") return {};
    return acceptingSpeaker(request);
  });
  ASSERT_TRUE(silent);
  // Built by hand instead of with device(), so that the two have different identifiers and names.
  auto stuck = AirPlayAudioDevice::initWithSubsystemNetService(_subsystem, service("AA@Stuck", full.port(), {"et=0"}));
  auto quiet = AirPlayAudioDevice::initWithSubsystemNetService(_subsystem,
                                                               service("BB@Quiet", silent->port(), {"md=0,1", "et=0"}));
  for (const auto& made : {stuck, quiet}) {
    _subsystem->addAudioDevice(made);
    made->setEnabled(true);
    made->prepareAudioStream(nullptr);
  }
  ASSERT_TRUE(waitFor([&] { return quiet->connectionState() == AirPlayAudioDevice::kStreaming; }));
  // None of these changes can go out while the first volume is unanswered, and they must not pile
  // up. At most eight requests are allowed at the end: three to open, the first volume, one
  // waiting volume, text and picture, and TEARDOWN.
  for (int i = 0; i < 1000; ++i) quiet->adjustVolume(i % 100);
  auto song = std::make_shared<Song>();
  song->setTitle("Song");
  for (int i = 0; i < 100; ++i) quiet->showSong(song);

  const auto before = std::chrono::steady_clock::now();
  // Has its own limit, well above kWait, because the session's time-out itself has to run out
  // here. Both devices started together, so they share one wait.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return _notices.size() >= 2; }, std::chrono::seconds(90)));
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::seconds(15));  // not before the time-out
  for (const auto& made : {stuck, quiet}) {
    SCOPED_TRACE(made->deviceName());
    auto notice = std::find_if(_notices.begin(), _notices.end(), [&](const Notice& n) {
      // The notice holds the address of the foundation::Object part. Converting the device to the
      // same base first makes the addresses comparable, as a base can lie at another offset than
      // the object itself. The search is needed because either device may fail first.
      return n.object == static_cast<const foundation::Object*>(made.get());
    });
    ASSERT_NE(notice, _notices.end());
    EXPECT_EQ(notice->name, kAudioDeviceDidErrorNotification);
    EXPECT_NE(notice->userInfo["message"].stringValue().value_or("").find("timed out"), std::string::npos);
    EXPECT_FALSE(made->isEnabled());
    EXPECT_EQ(made->connectionState(), AirPlayAudioDevice::kIdle);
  }
  EXPECT_TRUE(_subsystem->connectedDevices().empty());
  // Before its end the silent speaker had the latest volume, text and artwork at most, and TEARDOWN.
  EXPECT_LE(silent->requests().size(), 8u);
}

TEST_F(AirPlayAudioDeviceTest, NothingReachesASpeakerBeforeItStreams) {
  auto speaker = FakeSpeaker::start([](const SpeakerRequest& request) -> std::vector<std::string> {
    // Offers a latency as the accepting answer does, but with a Server header beside it. Then the
    // 2205 must be ignored, as the last check shows.
    if (request.method == "RECORD") return {test::okAnswer(request, "Audio-Latency: 2205\r\nServer: X\r\n")};
    return acceptingSpeaker(request);
  });
  ASSERT_TRUE(speaker);
  auto kitchen = device(speaker->port(), {"et=0"});
  kitchen->adjustVolume(80);
  kitchen->endAudioStream();  // idle: no TEARDOWN
  kitchen->prepareAudioStream(nullptr);
  ASSERT_TRUE(waitFor([&] { return speaker->requests().size() >= 4; }));
  // Just one SET_PARAMETER: the volume set while idle neither opens a connection nor leaves an
  // extra request behind.
  EXPECT_EQ(methods(*speaker), (std::vector<std::string>{"ANNOUNCE", "SETUP", "RECORD", "SET_PARAMETER"}));
  // With et=0 no encryption is needed, so neither the challenge nor the key lines are sent.
  EXPECT_EQ(speaker->requests()[0].value("Apple-Challenge"), "");
  EXPECT_EQ(speaker->requests()[0].body.find("rsaaeskey"), std::string::npos);
  EXPECT_EQ(kitchen->audioLatencyInFrames(), 11025u);  // a "Server" header keeps the default
}

TEST_F(AirPlayAudioDeviceTest, PasswordIsAskedForWithRetryCountsAndKeptForLaterConnections) {
  const std::string password = "s3cret";
  int nonces = 0;
  std::string nonce;
  auto speaker = FakeSpeaker::start([&](const SpeakerRequest& request) -> std::vector<std::string> {
    // CSeq starts again at 1 on each connection, so that number marks a new one. Retries on the
    // same connection keep their nonce.
    if (request.sequence == 1) nonce = "nonce" + std::to_string(++nonces);  // new per connection
    const std::string uri = request.header.substr(request.method.size() + 1,
                                                  request.header.find(" RTSP/1.0") - request.method.size() - 1);
    // The digest without qop: MD5 of user, realm and password, the nonce, and MD5 of method and
    // URI, joined by colons and hashed again. Method and URI go in, so SETUP and RECORD each need
    // an answer of their own; the one from ANNOUNCE does not fit them.
    const std::string expected =
        md5Hex(md5Hex("iTunes:raop:" + password) + ":" + nonce + ":" + md5Hex(request.method + ":" + uri));
    // A request without the header reads as empty text and is refused as well, which is how the
    // first ANNOUNCE brings up the question.
    if (request.value("Authorization").find("response=\"" + expected + "\"") == std::string::npos) {
      return {"RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(request.sequence) +
              "\r\nWWW-Authenticate: Digest realm=\"raop\", nonce=\"" + nonce + "\"\r\n\r\n"};
    }
    return acceptingSpeaker(request);
  });
  ASSERT_TRUE(speaker);
  test::LogCapture::shared().take();
  auto kitchen = device(speaker->port(), {"et=0"});
  kitchen->prepareAudioStream(nullptr);
  ASSERT_TRUE(waitFor([&] { return _notices.size() == 1; }));
  EXPECT_EQ(_notices[0].name, kAudioDeviceNeedsPasswordNotification);
  // The count is of passwords already tried: 0 for the first question, 1 after the wrong answer
  // below.
  EXPECT_EQ(_notices[0].userInfo["retryCount"].integerValue(), 0);
  EXPECT_EQ(kitchen->authenticationRealm(), "raop");
  EXPECT_EQ(kitchen->authenticationNonce(), "nonce1");

  kitchen->continueWithPassword("wrong");
  ASSERT_TRUE(waitFor([&] { return _notices.size() == 2; }));
  EXPECT_EQ(_notices[1].userInfo["retryCount"].integerValue(), 1);
  // The retry goes out on the same connection, as the next CSeq shows, and so answers the nonce
  // already received.
  EXPECT_EQ(speaker->requests()[1].sequence, 2);
  EXPECT_NE(speaker->requests()[1].value("Authorization").find("username=\"iTunes\", realm=\"raop\", nonce=\"nonce1\""),
            std::string::npos);

  kitchen->continueWithPassword(password);
  ASSERT_TRUE(waitFor([&] { return kitchen->connectionState() == AirPlayAudioDevice::kStreaming; }));

  // A new connection: the old nonce is refused once, the known password answers at once.
  kitchen->endAudioStream();
  ASSERT_TRUE(waitFor([&] { return !speaker->connected(); }));
  // The index at which the next connection's first request will appear, as the speaker's list runs
  // on across connections.
  const std::size_t before = speaker->requests().size();
  kitchen->prepareAudioStream(nullptr);
  ASSERT_TRUE(waitFor([&] { return kitchen->connectionState() == AirPlayAudioDevice::kStreaming; }));
  EXPECT_EQ(speaker->requests()[before].value("Authorization").find("nonce=\"nonce1\"") != std::string::npos, true);
  EXPECT_EQ(speaker->requests()[before + 1].method, "ANNOUNCE");
  EXPECT_EQ(speaker->requests()[before + 1].sequence, 2);
  // Still the two notices from before: the refusal of the outdated nonce is settled with the
  // stored password, without asking the user again.
  EXPECT_EQ(_notices.size(), 2u);
  EXPECT_TRUE(kitchen->isEnabled());
  // The log shows the requests, not their digests.
  const std::string logged = test::LogCapture::shared().take();
  EXPECT_NE(logged.find("Authorization: (hidden)"), std::string::npos);
  EXPECT_EQ(logged.find("response=\""), std::string::npos);
}

TEST_F(AirPlayAudioDeviceTest, CancelledPasswordDisablesWithoutAnError) {
  auto speaker = FakeSpeaker::start([](const SpeakerRequest& request) -> std::vector<std::string> {
    return {"RTSP/1.0 401 Unauthorized\r\nCSeq: " + std::to_string(request.sequence) +
            "\r\nWWW-Authenticate: Digest realm=\"raop\", nonce=\"n\"\r\n\r\n"};
  });
  ASSERT_TRUE(speaker);
  auto kitchen = device(speaker->port(), {"et=0"});
  kitchen->prepareAudioStream(nullptr);
  ASSERT_TRUE(waitFor([&] { return !_notices.empty(); }));
  kitchen->cancelAuthentication();
  // Gives an error notice that might follow the cancelling time to arrive. Without this the count
  // below could be taken too early.
  foundation::RunLoop::main().runFor(std::chrono::milliseconds(200));
  EXPECT_FALSE(kitchen->isEnabled());
  ASSERT_EQ(_notices.size(), 1u);
  EXPECT_EQ(_notices[0].name, kAudioDeviceNeedsPasswordNotification);
}

TEST_F(AirPlayAudioDeviceTest, FailuresDisableTheDeviceAndReportTheError) {
  struct Case {
    const char* label;
    FakeSpeaker::Script script;
    std::string message;  // the notification's message contains it
    bool hangUpWhileStreaming;
  };
  // SETUP is the second request, hence CSeq 2. The notice must contain the whole answer, not only
  // its status.
  const std::string refusal = "RTSP/1.0 453 Not Enough Bandwidth\r\nCSeq: 2\r\n\r\n";
  const Case cases[] = {
      {"error status",
       [&](const SpeakerRequest& request) -> std::vector<std::string> {
         if (request.method == "SETUP") return {refusal};
         return acceptingSpeaker(request);
       },
       refusal, false},
      {"endless answer",
       [](const SpeakerRequest&) -> std::vector<std::string> {
         // No empty line ever ends this header, so waiting for its end would never finish. The
         // session has to give up on the length alone.
         return {"RTSP/1.0 200 OK\r\n" + std::string(70000, 'x')};
       },
       "longer than", false},
      {"speaker goes away", acceptingSpeaker, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The checks look at _notices[0], which must be this case's notice and not one from the case
    // before.
    _notices.clear();
    auto speaker = FakeSpeaker::start(c.script);
    ASSERT_TRUE(speaker);
    auto kitchen = device(speaker->port(), {"et=0"});
    kitchen->prepareAudioStream(nullptr);
    // Waits for streaming first, so that the lost connection hits a running stream and not the
    // opening of a session.
    if (c.hangUpWhileStreaming) {
      ASSERT_TRUE(waitFor([&] { return kitchen->connectionState() == AirPlayAudioDevice::kStreaming; }));
      speaker->hangUp();
    }
    ASSERT_TRUE(waitFor([&] { return !_notices.empty(); }));
    EXPECT_EQ(_notices[0].name, kAudioDeviceDidErrorNotification);
    EXPECT_NE(_notices[0].userInfo["message"].stringValue().value_or("").find(c.message), std::string::npos)
        << _notices[0].userInfo["message"].stringValue().value_or("");
    EXPECT_FALSE(kitchen->isEnabled());
    // Each round makes a device with the same identifier, so the old one leaves the subsystem
    // before the next is added.
    _subsystem->removeAudioDevice(kitchen);
  }
}

TEST_F(AirPlayAudioDeviceTest, FirstDatagramFromAnAddressOfTheServiceSwitchesTheDestinations) {
  auto known = *sockets::SocketAddress::fromHost("10.1.2.3", 5000);
  auto other = *sockets::SocketAddress::fromHost("10.1.2.4", 5000);
  auto v6 = *sockets::SocketAddress::fromHost("fe80::1", 5000);
  auto made = AirPlayAudioDevice::initWithSubsystemNetService(
      _subsystem, service("ID@Den", 1, {}, {*sockets::SocketAddress::fromHost("fe80::1", 7000), known}));
  // A miss teaches nothing: the service's own address must still be accepted afterwards.
  EXPECT_FALSE(made->isAddressableAs(other));
  // Ports are not compared; the first match is learnt and switches both destinations.
  EXPECT_TRUE(made->isAddressableAs(*sockets::SocketAddress::fromHost("10.1.2.3", 6102)));
  ASSERT_TRUE(made->audioSocketAddress());
  EXPECT_EQ(sockets::SocketAddress::host(*made->audioSocketAddress()), "10.1.2.3");
  EXPECT_EQ(sockets::SocketAddress::host(*made->controlSocketAddress()), "10.1.2.3");
  // From now on only that address, as text.
  EXPECT_FALSE(made->isAddressableAs(v6));
  EXPECT_TRUE(made->isAddressableAs(known));
  // Replaces only the port, 5000 by 6203, and keeps the host.
  Data moved = AirPlayAudioDevice::addressWithPortFromAddress(6203, known);
  EXPECT_EQ(sockets::SocketAddress::port(moved), 6203);
  EXPECT_EQ(sockets::SocketAddress::host(moved), "10.1.2.3");
}

// The send loop over loopback: the blocks the ring holds go to the speaker's audio port as RTP
// packets in sequence, the first sync goes to its control port, a timing request is answered and
// a resend request is served from the packet ring.
TEST_F(AirPlayAudioDeviceTest, SendLoopStreamsToTheSpeakersPorts) {
  // Declared before the speaker, whose script reads their ports by reference, so they are
  // destroyed after it.
  SpeakerPort audio, control, timing;
  ASSERT_NE(audio.port(), 0);
  auto speaker = FakeSpeaker::start([&](const SpeakerRequest& request) -> std::vector<std::string> {
    if (request.method == "SETUP") {
      return {test::okAnswer(request, "Transport: RTP/AVP/UDP;unicast;interleaved=0-1;mode=record;control_port=" +
                                          std::to_string(control.port()) + ";timing_port=" +
                                          std::to_string(timing.port()) + ";server_port=" +
                                          std::to_string(audio.port()) + "\r\nSession: 1\r\n")};
    }
    return acceptingSpeaker(request);
  });
  ASSERT_TRUE(speaker);
  // Found as the service browser finds it: the subsystem then knows its datagrams.
  auto browser = ZVNetServiceBrowser::create();
  _subsystem->netServiceBrowserDidDiscoverService(*browser, service("0A1B2C3D4E5F@Kitchen", speaker->port(), {"et=0"}));
  ASSERT_EQ(_subsystem->audioDevices().size(), 1u);
  // Here the subsystem made the device itself on discovery, so the test has to fetch it and
  // confirm its type.
  auto kitchen = std::dynamic_pointer_cast<AirPlayAudioDevice>(_subsystem->audioDevices().front());
  ASSERT_TRUE(kitchen);
  kitchen->setEnabled(true);
  _subsystem->startPlaying();
  kitchen->prepareAudioStream(nullptr);
  ASSERT_TRUE(waitFor([&] { return kitchen->connectionState() == AirPlayAudioDevice::kStreaming; }));

  const Data sync = control.receive();
  ASSERT_EQ(sync.size(), 20u);
  EXPECT_EQ(bigEndian(sync, 0, 4), 0x90D40007u);

  // Three blocks and a byte: three packets, each a header alone (no encoder without a format).
  SharedBufferStruct* ring = _controller->streamingAudioBuffer();
  // The extra byte does not fill a block and must not become a fourth packet. If one were sent,
  // the resend check below would read it first and fail.
  const Data blocks(3 * AirPlayAudioSubsystem::kBlockBytes + 1, 0);
  ASSERT_TRUE(SharedBufferWrite(ring, blocks.data(), blocks.size()));
  std::vector<Data> packets;
  for (int i = 0; i < 3; ++i) packets.push_back(audio.receive());
  for (int i = 0; i < 3; ++i) {
    ASSERT_GE(packets[i].size(), 12u) << i;
    // The RTP header has its sequence number at byte 2, its timestamp at 4 and its source
    // identifier at 8. From packet to packet the sequence grows by one and the timestamp by the
    // frames of a block, whatever values the first one has.
    EXPECT_EQ(bigEndian(packets[i], 2, 2), bigEndian(packets[0], 2, 2) + i);
    EXPECT_EQ(bigEndian(packets[i], 4, 4), bigEndian(packets[0], 4, 4) + i * AirPlayAudioSubsystem::kBlockFrames);
    EXPECT_EQ(bigEndian(packets[i], 8, 4), _subsystem->clientIdentifier());
  }

  Data request(32, 0);
  request[0] = 0x80;
  request[1] = 0xD2;
  request[7] = 0x07;
  // Each of the last eight bytes holds its own index, so the reply shows not just that they were
  // copied but also in which order. Bytes 24 to 31 of the request must come back as bytes 8 to 15.
  for (std::size_t i = 24; i < 32; ++i) request[i] = static_cast<std::uint8_t>(i);
  timing.sendTo(_subsystem->timingSocketPort(), request);
  const Data reply = timing.receive();
  ASSERT_EQ(reply.size(), 32u);
  EXPECT_EQ(bigEndian(reply, 0, 4), 0x80D30007u);
  EXPECT_EQ(Data(reply.begin() + 8, reply.begin() + 16), Data(request.begin() + 24, request.end()));

  // Asks for one packet, starting at the second packet's own sequence number, which is copied from
  // its header bytes.
  const Data resend{0x80, 0xD5, 0x00, 0x01, packets[1][2], packets[1][3], 0x00, 0x01};
  control.sendTo(_subsystem->controlSocketPort(), resend);
  // The request came in on the control port, but the packet goes to the audio port again, byte for
  // byte as first sent.
  EXPECT_EQ(audio.receive(), packets[1]);
  // Ends the send loop while the speaker's ports are still open and before TearDown ends the audio
  // stream.
  _subsystem->stopPlaying();
}

}  // namespace
}  // namespace quellora
