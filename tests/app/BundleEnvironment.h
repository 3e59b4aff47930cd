#pragma once
// A fixture bundle that is the main bundle for a whole test program: the log file and the registered
// classes live as long as the process, so the bundle must too.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "FixtureBundle.h"
#include "MainBundleScope.h"

namespace quellora::testing {

class BundleEnvironment : public ::testing::Environment {
 public:
  // Copies each of `resources` (a file or a folder) into the bundle's resources, then lets `prepare`
  // add what else the tests need before the bundle becomes the main one.
  explicit BundleEnvironment(std::string buildVersion = "42", std::vector<std::filesystem::path> resources = {},
                             std::function<void(const FixtureBundle&)> prepare = {})
      : _buildVersion(std::move(buildVersion)), _resources(std::move(resources)), _prepare(std::move(prepare)) {}

  void SetUp() override {
    _fixture = std::make_unique<FixtureBundle>(_buildVersion);
    for (const auto& resource : _resources) {
      std::filesystem::copy(resource, _fixture->resources() / resource.filename(),
                            std::filesystem::copy_options::recursive);
    }
    if (_prepare) _prepare(*_fixture);
    _scope = std::make_unique<MainBundleScope>(*_fixture);
  }
  void TearDown() override {
    _scope.reset();
    _fixture.reset();
  }

  const FixtureBundle& fixture() const { return *_fixture; }

 private:
  std::string _buildVersion;
  std::vector<std::filesystem::path> _resources;
  std::function<void(const FixtureBundle&)> _prepare;
  std::unique_ptr<FixtureBundle> _fixture;
  std::unique_ptr<MainBundleScope> _scope;
};

// Registers the environment with the test program; it runs before the first test.
template <typename Environment = BundleEnvironment, typename... Arguments>
Environment* addBundleEnvironment(Arguments&&... arguments) {
  auto* environment = new Environment(std::forward<Arguments>(arguments)...);
  ::testing::AddGlobalTestEnvironment(environment);
  return environment;
}

}  // namespace quellora::testing
