#pragma once
// What the keyboard tests share: a target that records the commands it is sent (and by whom),
// standing in for the player behind the process-wide play/pause, next and previous commands.

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Command.h"
#include "app/MusicPlayer.h"
#include "foundation/Object.h"
#include "foundation/RunLoop.h"

namespace quellora::testing {

class CommandRecorder : public foundation::Object {
 public:
  struct Call {
    std::string action;
    foundation::Object* sender;
  };

  void playPause(foundation::Object* sender) { calls.push_back({"playPause", sender}); }
  void nextSong(foundation::Object* sender) { calls.push_back({"nextSong", sender}); }
  void previousSong(foundation::Object* sender) { calls.push_back({"previousSong", sender}); }
  void showSong(foundation::Object* sender) { calls.push_back({"showSong", sender}); }

  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Object::actionTable(), {
                                                                          {"playPause:", &CommandRecorder::playPause},
                                                                          {"nextSong:", &CommandRecorder::nextSong},
                                                                          {"previousSong:", &CommandRecorder::previousSong},
                                                                          {"showSong:", &CommandRecorder::showSong},
                                                                      });
    return table;
  }

  std::vector<std::string> actions() const {
    std::vector<std::string> names;
    for (const auto& call : calls) names.push_back(call.action);
    return names;
  }
  // Runs the main queue until `count` commands have arrived (or `seconds` passed).
  std::vector<std::string> waitForActions(std::size_t count, double seconds = 20) {
    foundation::RunLoop::main().runUntil([&] { return calls.size() >= count; },
                                         std::chrono::milliseconds(static_cast<long>(seconds * 1000)));
    return actions();
  }
  // Lets whatever is queued on the main queue run, then the actions so far.
  std::vector<std::string> settledActions() {
    foundation::RunLoop::main().runFor(std::chrono::milliseconds(100));
    return actions();
  }

  std::vector<Call> calls;
};

// Points the process-wide player commands at a recorder for the test's life.
class RecordedPlayerCommands {
 public:
  RecordedPlayerCommands() : _saved{PlayPauseCommand, NextSongCommand, PreviousSongCommand} {
    PlayPauseCommand = Command::commandWithIdentifierTarget("playPause", recorder);
    NextSongCommand = Command::commandWithIdentifierTarget("nextSong", recorder);
    PreviousSongCommand = Command::commandWithIdentifierTarget("previousSong", recorder);
  }
  ~RecordedPlayerCommands() {
    PlayPauseCommand = _saved[0];
    NextSongCommand = _saved[1];
    PreviousSongCommand = _saved[2];
  }

  std::shared_ptr<CommandRecorder> recorder = std::make_shared<CommandRecorder>();

 private:
  std::shared_ptr<Command> _saved[3];
};

}  // namespace quellora::testing
