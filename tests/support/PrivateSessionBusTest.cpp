// The private bus is what other tests stand on: it must be reachable through the session address,
// activate the services it was given and no installed one, and leave the environment as it was.
#include "PrivateSessionBus.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

namespace quellora::testing {
namespace {

// dbus-send finds the bus through the session address in its environment, so the answer shows
// which bus that variable names at the moment of the call. Having asked for a reply, it ends with
// a nonzero status when the call fails; none means it could not start or overran the timeout.
std::optional<ProgramResult> askBus(const std::string& method) {
  return runProgram({"dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                     "org.freedesktop.DBus." + method});
}

TEST(PrivateSessionBusTest, ActivatesOnlyItsOwnServicesAndRestoresTheAddress) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/before", 1);
  // Declared outside the block so the path can still be checked once the bus is destroyed.
  std::string folder;
  {
    // Listing activatable names does not start a service, so the command need not be a real D-Bus
    // program.
    const PrivateSessionBus::ActivatableService probe{"org.example.QuelloraProbe", "/bin/true"};
    PrivateSessionBus bus({probe});
    ASSERT_TRUE(bus.isRunning()) << bus.error();
    folder = bus.folder();
    EXPECT_EQ(::getenv("DBUS_SESSION_BUS_ADDRESS"), bus.address());

    auto names = askBus("ListActivatableNames");
    ASSERT_TRUE(names && names->status == 0);
    EXPECT_NE(names->output.find("\"org.example.QuelloraProbe\""), std::string::npos) << names->output;
    // Installed daemons (notification servers, keyrings) are not activatable here.
    EXPECT_EQ(names->output.find("org.freedesktop.Notifications"), std::string::npos) << names->output;
    EXPECT_EQ(names->output.find("org.freedesktop.secrets"), std::string::npos) << names->output;

    // The object is still alive here. The query must run and end by itself, so a result with a
    // nonzero status is expected, not none.
    bus.stop();
    auto afterStop = askBus("ListNames");
    ASSERT_TRUE(afterStop);
    EXPECT_NE(afterStop->status, 0);
  }
  EXPECT_STREQ(::getenv("DBUS_SESSION_BUS_ADDRESS"), "unix:path=/nonexistent/before");
  EXPECT_FALSE(std::filesystem::exists(folder));
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// Locals are destroyed in reverse order, so the second bus puts back the address it found before
// the first does the same.
TEST(PrivateSessionBusTest, TwoBusesAtOnceAreSeparate) {
  PrivateSessionBus first;
  PrivateSessionBus second;
  ASSERT_TRUE(first.isRunning() && second.isRunning());
  EXPECT_NE(first.address(), second.address());
  EXPECT_NE(first.pid(), second.pid());
}

TEST(RunProgramTest, FeedsInputAndEndsWhatOverstays) {
  // cat ends only at the end of its input, so a result also shows that its standard input was
  // closed after the text.
  auto echoed = runProgram({"cat"}, "secret\n");
  ASSERT_TRUE(echoed);
  EXPECT_EQ(echoed->status, 0);
  EXPECT_EQ(echoed->output, "secret\n");

  auto failed = runProgram({"sh", "-c", "exit 3"});
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->status, 3);

  // The ten-second limit lies between the 200 ms timeout and the 30 seconds of sleep, so passing
  // means the program was not waited out.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(runProgram({"sleep", "30"}, {}, std::chrono::milliseconds(200)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_FALSE(runProgram({"/nonexistent/program"}));
}

}  // namespace
}  // namespace quellora::testing
