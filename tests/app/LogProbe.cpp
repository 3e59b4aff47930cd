// Test program: one "launch" of the application's logging. Arguments:
//   --header            log the four header lines first
//   --level N           level of the messages that follow (default 5)
//   --print-mask        after logging, print the system log's filter mask on standard output
//   --flood N           N numbered lines of about a kilobyte: "flood <i> xxx..."
//   anything else       a message to log
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/Logging.h"
#include "foundation/SystemLog.h"

int main(int argc, char** argv) {
  unsigned level = 5;
  bool printMask = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--header") == 0) {
      quellora::LogApplicationHeader();
    } else if (std::strcmp(argv[i], "--level") == 0 && i + 1 < argc) {
      level = static_cast<unsigned>(std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--flood") == 0 && i + 1 < argc) {
      const int lines = std::atoi(argv[++i]);
      const std::string padding(1000, 'x');
      for (int line = 0; line < lines; ++line) quellora::LogMessage(level, "flood %d %@", line, padding);
    } else if (std::strcmp(argv[i], "--print-mask") == 0) {
      printMask = true;
    } else {
      quellora::LogMessage(level, "%@", argv[i]);
    }
  }
  if (printMask) std::printf("mask=0x%x\n", foundation::SystemLog::filterMask());
  return 0;
}
