#pragma once
// Makes a fixture bundle this process's main bundle, and its data home the per-user data home,
// for the scope's lifetime.

#include <cstdlib>

#include "FixtureBundle.h"
#include "foundation/Bundle.h"

namespace quellora::testing {

class MainBundleScope {
 public:
  explicit MainBundleScope(const FixtureBundle& fixture) {
    ::setenv("QUELLORA_BUNDLE", fixture.bundle().c_str(), 1);
    ::setenv("XDG_DATA_HOME", fixture.dataHome().c_str(), 1);
    foundation::Bundle::resetMainForTesting();
  }
  ~MainBundleScope() {
    ::unsetenv("QUELLORA_BUNDLE");
    ::unsetenv("XDG_DATA_HOME");
    foundation::Bundle::resetMainForTesting();
  }
  MainBundleScope(const MainBundleScope&) = delete;
  MainBundleScope& operator=(const MainBundleScope&) = delete;
};

}  // namespace quellora::testing
