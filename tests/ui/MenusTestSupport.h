#pragma once
// What the menu tests share: the build's bundle as the main bundle, one private home for the
// program, the main queue served until what was queued has run, menus read back as text, and
// commands and services made to order.

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TemporaryHome.h"
#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/Logging.h"
#include "app/MusicService.h"
#include "appkit/Menu.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "ui/AudioDeviceViewController.h"

namespace quellora::testing {

inline foundation::testing::TemporaryHome& programHome() {
  static auto* home = new foundation::testing::TemporaryHome();
  return *home;
}

// Answers every action the menus send, writing down what it was sent.
class ActionRecorder : public foundation::Object {
 public:
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Object::actionTable(), {
                                                                          {"playPause:", &ActionRecorder::note},
                                                                          {"nextSong:", &ActionRecorder::note},
                                                                          {"toggleWindow:", &ActionRecorder::note},
                                                                          {"goToLauncher:", &ActionRecorder::note},
                                                                      });
    return table;
  }
  void note(foundation::Object* sender) { senders.push_back(sender); }
  std::vector<foundation::Object*> senders;
};

class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    programHome();
    ::setenv("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE, 1);
    foundation::Bundle::resetMainForTesting();
    // The application's commands that the menus look up, registered once for the program.
    static const auto target = std::make_shared<ActionRecorder>();
    static const bool registered = [] {
      auto center = CommandCenter::sharedCenter();
      center->registerCommand(Command::commandWithIdentifierTarget("toggleWindow", target));
      center->registerCommand(Command::commandWithIdentifierTargetKeyModifier("goToLauncher", target, "l", 0x100000));
      return true;
    }();
    (void)registered;
    _target = target;
  }
  void TearDown() override {
    ::unsetenv("QUELLORA_BUNDLE");
    foundation::Bundle::resetMainForTesting();
  }

  // A service declaring `playback` playback commands and `rating` rating commands, titled
  // "p1".."pN" and "r1".."rN" (the identifiers, as no string table names them).
  std::shared_ptr<MusicService> serviceWith(int playback, int rating, const std::string& title = "Radio") {
    auto service = std::make_shared<MusicService>(std::nullopt);
    if (!title.empty()) service->setTitle(title);
    for (int i = 1; i <= playback; ++i) {
      service->addCapability(Command::commandWithIdentifierTargetTag("p" + std::to_string(i), _target, Command::kPlaybackTag));
    }
    for (int i = 1; i <= rating; ++i) {
      service->addCapability(Command::commandWithIdentifierTargetTag("r" + std::to_string(i), _target, Command::kRatingTag));
    }
    return service;
  }

  // Runs the main queue until everything queued so far has run.
  static void drainMainQueue() {
    bool done = false;
    foundation::DispatchQueue::main().async([&] { done = true; });
    ASSERT_TRUE(foundation::RunLoop::main().runUntil([&] { return done; }, std::chrono::seconds(30)));
  }

  // How many lines of this launch's log hold `text`.
  static long logLinesWith(const std::string& text) {
    LogMessage(5, "(test mark)");  // opens the log when nothing has yet
    std::ifstream in(LogFilePath().value_or(""));
    long count = 0;
    for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
    return count;
  }

  std::shared_ptr<ActionRecorder> _target;
};

// A menu as text, one entry per item: its title, "-" for a separator, "[device <name>]" for a
// speaker's item and "[view]" for any other item that shows a view. Indented items start with
// two spaces per level.
inline std::vector<std::string> rows(const appkit::Menu& menu) {
  std::vector<std::string> text;
  for (const auto& item : menu.items()) {
    if (item->isSeparatorItem()) {
      text.push_back("-");
    } else if (auto device = std::dynamic_pointer_cast<AudioDeviceViewController>(item->representedObject())) {
      text.push_back("[device " + device->audioDevice()->deviceName() + "]");
    } else if (item->view()) {
      text.push_back("[view]");
    } else {
      text.push_back(std::string(2 * static_cast<std::size_t>(item->indentationLevel()), ' ') + item->title());
    }
  }
  return text;
}

using Rows = std::vector<std::string>;

}  // namespace quellora::testing
