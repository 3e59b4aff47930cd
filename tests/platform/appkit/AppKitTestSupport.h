#pragma once
// Shared test pieces: a target that records the actions it gets, and a fixture that leaves the
// shared application as it found it.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "appkit/Application.h"
#include "appkit/Window.h"

namespace appkit::testing {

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
