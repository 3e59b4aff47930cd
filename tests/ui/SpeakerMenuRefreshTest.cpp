// Opening a menu with the speaker section asks the router to test the speakers again: in a
// multicast-DNS world of the test's own, a speaker found by the router is connected to once more
// when the menu opens, and not before.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "AvahiWorld.h"
#include "MenusTestSupport.h"
#include "appkit/Application.h"
#include "audio/AirPlayAudioDevice.h"
#include "audio/AudioController.h"
#include "bonjour/NetService.h"
#include "ui/AudioDeviceMenuController.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;

// A speaker's port on loopback: it takes connections and counts them.
class CountingPort {
 public:
  CountingPort() {
    _listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    _ok = ::bind(_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(_listener, 16) == 0 &&
          ::getsockname(_listener, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    _port = ntohs(address.sin_port);
  }
  ~CountingPort() { ::close(_listener); }
  bool ok() const { return _ok; }
  int port() const { return _port; }
  // Connections taken so far.
  int accepted() {
    for (int client; (client = ::accept4(_listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
      ::close(client);
      ++_accepted;
    }
    return _accepted;
  }

 private:
  int _listener = -1;
  bool _ok = false;
  int _port = 0;
  int _accepted = 0;
};

class Publication : public bonjour::NetServiceDelegate {
 public:
  void netServiceDidPublish(bonjour::NetService&) override { published = true; }
  bool published = false;
};

class SpeakerMenuRefreshTest : public testing::MenuTest {};

void openingTheMenuTestsTheSpeakersAgain(AvahiWorld&) {
  CountingPort speakerPort;
  ASSERT_TRUE(speakerPort.ok());
  auto publication = std::make_shared<Publication>();
  auto speaker = bonjour::NetService::create("local.", "_raop._tcp.", "AABBCCDDEEFF@Kitchen", speakerPort.port());
  speaker->setDelegate(publication);
  speaker->publish();
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return publication->published; }, 30s));

  AudioDevice::initialize();
  auto router = AudioController::sharedController();
  router->scanForDevices();
  const auto found = [&] {
    for (const auto& device : router->deviceArray()) {
      if (std::dynamic_pointer_cast<AirPlayAudioDevice>(device)) return true;
    }
    return false;
  };
  ASSERT_TRUE(foundation::RunLoop::main().runUntil(found, 30s));
  // The discovery's own test has come and gone; nothing tests the speaker again by itself.
  ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return speakerPort.accepted() > 0; }, 30s));
  foundation::RunLoop::main().runFor(2s);
  const int before = speakerPort.accepted();

  auto menu = std::make_shared<appkit::Menu>();
  auto section = std::make_shared<AudioDeviceMenuController>();
  section->attachToMenu(menu);
  appkit::Application::sharedApplication()->setMenuResponder([](appkit::Menu&) { return nullptr; });
  menu->popUpMenuPositioningItem(nullptr, appkit::Point{0, 0}, nullptr);
  EXPECT_TRUE(foundation::RunLoop::main().runUntil([&] { return speakerPort.accepted() > before; }, 20s))
      << "the speaker was not tested again when the menu opened";
  appkit::Application::sharedApplication()->setMenuResponder(nullptr);
}

TEST_F(SpeakerMenuRefreshTest, OpeningTheMenuTestsTheSpeakersAgain) {
  ::setenv("QUELLORA_AUDIO_OUTPUT", "null", 1);
  EXPECT_TRUE(AvahiWorld::run(openingTheMenuTestsTheSpeakersAgain));
}

}  // namespace
}  // namespace quellora
