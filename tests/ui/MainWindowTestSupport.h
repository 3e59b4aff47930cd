#pragma once
// What the main-window and chooser tests share: the build's bundle as the main bundle, one private
// home for the whole test program (the log file opens once per process), fresh settings per test,
// the main queue served until a condition holds, and typing into the key window.

#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <gtest/gtest.h>

#include "TemporaryHome.h"
#include "app/Logging.h"
#include "appkit/Application.h"
#include "appkit/Event.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"

namespace quellora::testing {

inline foundation::testing::TemporaryHome& programHome() {
  static auto* home = new foundation::testing::TemporaryHome();
  return *home;
}

class UiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programHome();
    ::setenv("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE, 1);
    foundation::Bundle::resetMainForTesting();
    foundation::UserDefaults::standardUserDefaults()->removeObject("LastVisited");
    appkit::Event::setCurrentModifierFlags(0);
    _beepsBefore = appkit::Application::beepCount();
  }
  void TearDown() override {
    auto app = appkit::Application::sharedApplication();
    for (const auto& window : app->windows()) window->close();
    appkit::Event::setCurrentModifierFlags(0);
    ::unsetenv("QUELLORA_BUNDLE");
    foundation::Bundle::resetMainForTesting();
  }

  static bool serveMainQueueUntil(const std::function<bool()>& done,
                                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    return foundation::RunLoop::main().runUntil(done, timeout);
  }
  static void serveMainQueueFor(std::chrono::milliseconds duration) { foundation::RunLoop::main().runFor(duration); }

  // How many lines of this launch's log hold `text`.
  static long logLinesWith(const std::string& text) {
    LogMessage(5, "(test mark)");  // opens the log when nothing has yet
    std::ifstream in(LogFilePath().value_or(""));
    long count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  long beeps() const { return appkit::Application::beepCount() - _beepsBefore; }

  // Key presses in `window`: characters, or the keys for Return, Escape, Delete.
  static void type(const std::shared_ptr<appkit::Window>& window, const std::string& characters) {
    window->sendEvent(*appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, characters, characters, 0, window));
  }
  static void press(const std::shared_ptr<appkit::Window>& window, std::uint16_t keyCode) {
    window->sendEvent(*appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, "", "", keyCode, window));
  }
  static constexpr std::uint16_t kDelete = 51;
  static constexpr std::uint16_t kForwardDelete = 117;

 private:
  long _beepsBefore = 0;
};

}  // namespace quellora::testing
