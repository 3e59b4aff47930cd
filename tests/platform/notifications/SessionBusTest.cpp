// Where the stand-ins look for the session bus: the desktop's address, else the standard socket
// (escaped as an address value), else nowhere; never a bus launched on demand.
#include "foundation/SessionBus.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "TemporaryHome.h"

namespace foundation {
namespace {

TEST(SessionBusTest, FollowsTheAddressThenTheStandardSocket) {
  testing::TemporaryHome home;
  const std::string runtime = home / "run time,1";
  std::filesystem::create_directories(runtime);
  home.environment().set("XDG_RUNTIME_DIR", runtime);

  home.environment().set("DBUS_SESSION_BUS_ADDRESS", "unix:path=/somewhere/bus");
  EXPECT_EQ(SessionBus::address(), "unix:path=/somewhere/bus");

  home.environment().unset("DBUS_SESSION_BUS_ADDRESS");
  EXPECT_EQ(SessionBus::address(), "");  // no socket there yet
  std::ofstream(runtime + "/bus").put('\n');
  EXPECT_EQ(SessionBus::address(), "unix:path=" + home.path() + "/run%20time%2c1/bus");

  home.environment().set("DBUS_SESSION_BUS_ADDRESS", "");
  EXPECT_EQ(SessionBus::address(), "unix:path=" + home.path() + "/run%20time%2c1/bus");

  home.environment().unset("XDG_RUNTIME_DIR");
  EXPECT_EQ(SessionBus::address(), "");
}

}  // namespace
}  // namespace foundation
