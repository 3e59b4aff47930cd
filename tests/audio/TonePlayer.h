#pragma once
// A capturing process for the audio tests (capture_tone_player): a tone played through a Core Audio
// stand-in unit with the capture installed, talked to over its standard input and output.

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

extern char** environ;

namespace quellora::test {

using Clock = std::chrono::steady_clock;

struct Tone {
  double frequency;
  double amplitude;
  std::uint32_t period;  // frames after which the samples repeat exactly
  std::int16_t at(std::uint64_t frame) const {
    return static_cast<std::int16_t>(
        std::lround(amplitude * std::sin(2 * std::numbers::pi * frequency * double(frame) / 44100.0)));
  }
};
// The capture program, talked to over its standard input and output.
class TonePlayer {
 public:
  explicit TonePlayer(const Tone& tone) {
    int toChild[2], fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string frequency = std::to_string(tone.frequency), amplitude = std::to_string(tone.amplitude);
    char* argv[] = {const_cast<char*>(QUELLORA_CAPTURE_TONE_PLAYER), const_cast<char*>(frequency.c_str()),
                    const_cast<char*>(amplitude.c_str()), nullptr};
    if (posix_spawn(&_pid, QUELLORA_CAPTURE_TONE_PLAYER, &actions, nullptr, argv, environ) != 0) _pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    _input = toChild[1];
    _output = fromChild[0];
  }
  ~TonePlayer() {
    close(_input);
    close(_output);
    if (_pid > 0) {
      // It ends when its input closes; a stuck one is ended by its pid.
      for (int i = 0; i < 100 && waitpid(_pid, nullptr, WNOHANG) == 0; ++i) usleep(50'000);
      if (waitpid(_pid, nullptr, WNOHANG) == 0) {
        kill(_pid, SIGKILL);
        waitpid(_pid, nullptr, 0);
      }
    }
  }
  void send(const std::string& line) { (void)!write(_input, (line + "\n").data(), line.size() + 1); }
  // True once the player said `line`, within `timeout`.
  bool said(const std::string& line, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
      for (auto end = _heard.find('\n'); end != std::string::npos; end = _heard.find('\n')) {
        const std::string got = _heard.substr(0, end);
        _heard.erase(0, end + 1);
        if (got == line) return true;
      }
      pollfd p{_output, POLLIN, 0};
      if (poll(&p, 1, 50) == 1) {
        char chunk[256];
        const ssize_t n = read(_output, chunk, sizeof chunk);
        if (n <= 0) return false;
        _heard.append(chunk, static_cast<std::size_t>(n));
      }
    }
    return false;
  }
  bool started() const { return _pid > 0; }

 private:
  pid_t _pid = -1;
  int _input = -1;
  int _output = -1;
  std::string _heard;
};

}  // namespace quellora::test
