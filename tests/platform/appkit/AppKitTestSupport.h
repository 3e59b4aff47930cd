#pragma once
// Shared test pieces: a target that records the actions it gets, a fixture that leaves the
// shared application as it found it, and a count of the ink in a picture.

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "appkit/Bitmap.h"
#include "appkit/Window.h"

namespace appkit::testing {

// Counts pixels in a region (pixel rows top to bottom) that differ clearly from the background.
inline int inkedPixels(const Bitmap& bitmap, int x0, int y0, int x1, int y1, const std::uint8_t background[3]) {
  int inked = 0;
  for (int y = y0; y < y1; ++y) {
    for (int x = x0; x < x1; ++x) {
      const auto* p = bitmap.pixel(x, y);
      if (std::abs(p[0] - background[0]) + std::abs(p[1] - background[1]) + std::abs(p[2] - background[2]) > 90) ++inked;
    }
  }
  return inked;
}

// Answers "playPause:" and "next:" and records each call with its sender.
class RecordingTarget : public Responder {
 public:
  void playPause(foundation::Object* sender) { calls.push_back({"playPause:", sender}); }
  void next(foundation::Object* sender) { calls.push_back({"next:", sender}); }

  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Responder::actionTable(), {
        {"playPause:", &RecordingTarget::playPause},
        {"next:", &RecordingTarget::next},
    });
    return table;
  }

  struct Call {
    std::string action;
    foundation::Object* sender;
  };
  std::vector<Call> calls;
};

class AppKitTest : public ::testing::Test {
 protected:
  void TearDown() override {
    auto app = Application::sharedApplication();
    for (const auto& window : app->windows()) window->close();
    app->setAlertResponder(nullptr);
    app->setModalWindowResponder(nullptr);
    app->setMenuResponder(nullptr);
    app->setMainMenu(nullptr);
    app->setWindowsMenu(nullptr);
    app->setDelegate(nullptr);
  }

  static std::shared_ptr<Window> makeWindow(const std::string& title = "Window", Rect content = Rect(100, 100, 400, 300)) {
    auto window = Window::create(content, kWindowStyleMaskTitled | kWindowStyleMaskClosable);
    window->setTitle(title);
    return window;
  }
};

}  // namespace appkit::testing
