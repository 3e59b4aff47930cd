#pragma once
// One capture of the system log's lines for the whole test program, read on with take().

#include "LogOutputCapture.h"

namespace quellora::test {

class LogCapture {
 public:
  static foundation::testing::LogOutputCapture& shared() {
    static foundation::testing::LogOutputCapture capture;
    return capture;
  }
};

}  // namespace quellora::test
