/*
 * Makes the test tone as a stereo 16-bit WAV in memory and runs headless Chromium on a page in a
 * process group of its own. The WAV's samples come from toneAt, so a test can compute the expected
 * signal at any moment. Constructing a Chromium returns once the process is spawned, without
 * waiting for the page, and destroying it kills the whole group.
 */
#include "ChromiumAudioSupport.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>

#include "PcmTestSupport.h"

namespace quellora::test {

// Each tone adds at most 0.25, so up to four tones stay within the 16-bit range toneWav scales to.
double toneAt(double seconds) {
  double value = 0;
  for (double frequency : kTones) value += 0.25 * std::sin(2 * std::numbers::pi * frequency * seconds);
  return value;
}

std::string toneWav(unsigned rate, double seconds) {
  const auto frames = static_cast<std::uint32_t>(seconds * rate);
  std::string wav;
  // Writes the low byte first, as RIFF requires, whatever the host's byte order.
  const auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) wav += char(v >> (8 * i));
  };
  const auto put16 = [&](std::uint16_t v) {
    wav += char(v);
    wav += char(v >> 8);
  };
  wav += "RIFF";
  // The size leaves out the 8 bytes before it: 48000 Hz for 8 s is 384000 frames of 4 bytes, so
  // 1536036.
  put32(36 + frames * 4);
  wav += "WAVEfmt ";
  put32(16);
  put16(1);
  put16(2);
  put32(rate);
  put32(rate * 4);
  put16(4);
  put16(16);
  wav += "data";
  put32(frames * 4);
  for (std::uint32_t i = 0; i < frames; ++i) {
    const auto sample = static_cast<std::int16_t>(std::lround(toneAt(double(i) / rate) * 32767));
    put16(static_cast<std::uint16_t>(sample));
    put16(static_cast<std::uint16_t>(sample));
  }
  return wav;
}

Chromium::Chromium(const std::string& url, const Environment& extraEnvironment,
                   const std::vector<std::string>& switches) {
  // With the pid, gives each launch a fresh profile folder.
  static int launches = 0;
  std::vector<std::string> arguments = {"/usr/lib/chromium/chromium", "--headless", "--disable-gpu",
                                        "--no-first-run", "--disable-background-networking",
                                        "--disable-component-update", "--disable-sync",
                                        "--autoplay-policy=no-user-gesture-required",
                                        "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                        "--user-data-dir=" + temporaryFolder() + "/udd-" +
                                            std::to_string(getpid()) + "-" + std::to_string(++launches)};
  // Chromium refuses to run as root with its sandbox on.
  if (geteuid() == 0) arguments.push_back("--no-sandbox");
  arguments.insert(arguments.end(), switches.begin(), switches.end());
  arguments.push_back(url);
  const std::string home = std::getenv("HOME");
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "HOME=" + home,
                                          "XDG_CONFIG_HOME=" + home + "/.config",
                                          "XDG_CACHE_HOME=" + home + "/.cache",
                                          // Its singleton folder, which a killed Chromium leaves behind, goes with ours.
                                          "TMPDIR=" + temporaryFolder()};
  for (const auto& [name, value] : extraEnvironment) environment.push_back(name + "=" + value);
  // These point into the strings above, which must not change until the spawn.
  std::vector<char*> argv, envp;
  for (auto& a : arguments) argv.push_back(a.data());
  for (auto& e : environment) envp.push_back(e.data());
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child lead a new group whose id is its pid.
  posix_spawnattr_setpgroup(&attributes, 0);
  if (posix_spawn(&_pid, argv[0], nullptr, &attributes, argv.data(), envp.data()) != 0) _pid = -1;
  posix_spawnattr_destroy(&attributes);
}

Chromium::~Chromium() {
  if (_pid > 0) {
    // The negative pid signals the whole group, Chromium's helper processes included.
    kill(-_pid, SIGKILL);
    waitpid(_pid, nullptr, 0);
  }
}

}  // namespace quellora::test
