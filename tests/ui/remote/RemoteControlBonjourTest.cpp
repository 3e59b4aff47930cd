// The remote-control service on a private Bonjour network: published under "<bundle name>@<id>",
// found and resolved by Avahi's own browser, served to a client at the resolved port, and renamed
// by Avahi when a second server takes the same name.
#include <cstdio>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "AvahiWorld.h"
#include "RemoteTestClient.h"
#include "RouterTestSupport.h"
#include "audio/AudioController.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "ui/remote/RemoteControlSystem.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using testing::AvahiWorld;

[[maybe_unused]] auto* const kEnvironment = test::RouterEnvironment::install();

struct Resolved {
  std::string name, address;
  int port = 0;
};

// What avahi-browse resolves for the service type, as its parsable lines give it.
std::vector<Resolved> browse() {
  std::vector<Resolved> found;
  FILE* output = ::popen("avahi-browse --resolve --parsable --terminate _quellora._tcp 2>/dev/null", "r");
  if (!output) return found;
  char line[1024];
  while (std::fgets(line, sizeof line, output)) {
    // =;interface;protocol;name;type;domain;host;address;port;txt
    std::vector<std::string> fields;
    std::stringstream stream(line);
    for (std::string field; std::getline(stream, field, ';');) fields.push_back(field);
    if (fields.size() >= 9 && fields[0] == "=") found.push_back({fields[3], fields[7], std::stoi(fields[8])});
  }
  ::pclose(output);
  return found;
}

std::string unescaped(const std::string& name) {
  // avahi-browse writes "@" and blanks as decimal escapes ("\064", "\032").
  std::string text;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '\\' && i + 3 < name.size() && std::isdigit(static_cast<unsigned char>(name[i + 1]))) {
      text += static_cast<char>(std::stoi(name.substr(i + 1, 3)));
      i += 3;
    } else {
      text += name[i];
    }
  }
  return text;
}

TEST(RemoteControlBonjourTest, PublishedResolvedAndServed) {
  const auto inWorld = AvahiWorld::run([](AvahiWorld&) {
    foundation::testing::ScopedEnvironment environment;
    environment.set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
    foundation::Bundle::resetMainForTesting();
    test::forgetUserDefaults();
    auto controller = std::make_shared<AudioController>(std::vector<AudioController::SubsystemMaker>{});
    auto server = RemoteControlSystem::create(controller);
    ASSERT_TRUE(server->start());
    const std::string name = "Quellora@" + server->serverIdentifier();
    test::LogCapture::shared().take();
    std::string log;
    ASSERT_TRUE(foundation::RunLoop::main().runUntil(
        [&] {
          log += test::LogCapture::shared().take();
          return log.find("Started remote control server " + name + " on port") != std::string::npos;
        },
        30s))
        << log;

    std::optional<Resolved> resolved;
    for (int attempt = 0; attempt < 20 && !resolved; ++attempt) {
      for (const auto& entry : browse()) {
        if (unescaped(entry.name) == name) resolved = entry;
      }
      if (!resolved) foundation::RunLoop::main().runFor(250ms);
    }
    ASSERT_TRUE(resolved) << "not found by avahi-browse: " << name;
    EXPECT_EQ(resolved->port, server->port());

    testing::RemoteTestClient client(static_cast<std::uint16_t>(resolved->port));
    ASSERT_TRUE(client.connected());
    client.send("Protocol: 1");
    auto info = client.next();
    ASSERT_TRUE(info);
    EXPECT_EQ(info->key, "Server-Info");
    EXPECT_EQ(info->value, R"({"Protocol":"1"})");

    // A second server of the same identity: Avahi gives it another name, and the log names it.
    auto twin = RemoteControlSystem::create(controller);
    ASSERT_EQ(twin->serverIdentifier(), server->serverIdentifier());
    ASSERT_TRUE(twin->start());
    ASSERT_TRUE(foundation::RunLoop::main().runUntil(
        [&] {
          log += test::LogCapture::shared().take();
          return log.find("Started remote control server " + name + " #2 on port") != std::string::npos;
        },
        30s))
        << log;
    twin->stop();
    server->stop();
    foundation::Bundle::resetMainForTesting();
  });
  EXPECT_TRUE(inWorld);
}

}  // namespace
}  // namespace quellora
