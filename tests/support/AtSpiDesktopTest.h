#pragma once
// A fixture for tests that work an interface over AT-SPI: a home, a session bus, an X display with
// a window manager and an accessibility bus, all of the test's own, up before the test body (and
// before a derived fixture's SetUp builds its windows).

#include <gtest/gtest.h>

#include <optional>

#include "AtSpiSession.h"
#include "PrivateSessionBus.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"

namespace quellora::testing {

class AtSpiDesktopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bus.isRunning()) << bus.error();
    ASSERT_TRUE(display.isRunning());
    ASSERT_TRUE(display.startWindowManager());
    atspi.emplace();
    ASSERT_TRUE(atspi->isRunning()) << atspi->error();
  }
  // The probe and the accessibility bus go first, before whatever the test still shows.
  void TearDown() override { atspi.reset(); }

  foundation::testing::TemporaryHome home;
  PrivateSessionBus bus;
  foundation::testing::TestDisplay display;
  std::optional<AtSpiSession> atspi;
};

}  // namespace quellora::testing
