#pragma once
// Real headless Chromium playing a test page, and the tones the pages play.

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace quellora::test {

// Three tones together; they repeat every 0.1 s.
inline constexpr double kTones[] = {440.0, 1250.0, 3100.0};
double toneAt(double seconds);
// A stereo 16-bit WAV file of the tones.
std::string toneWav(unsigned rate, double seconds);

// Chromium in a process group of its own, with a fresh profile under the temporary folder and
// only the given environment besides the basics; killed with its group when destroyed.
class Chromium {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;
  Chromium(const std::string& url, const Environment& environment, const std::vector<std::string>& switches);
  ~Chromium();
  Chromium(const Chromium&) = delete;
  Chromium& operator=(const Chromium&) = delete;

  bool started() const { return _pid > 0; }
  // The process group: the browser and every process it started.
  pid_t group() const { return _pid; }

 private:
  pid_t _pid = -1;
};

}  // namespace quellora::test
