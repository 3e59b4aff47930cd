/*
 * Checks that bundleIcon() gives an image of non-zero width at first, then the very object handed
 * to setApplicationIconImage, compared by pointer.
 */
#include <gtest/gtest.h>

#include "app/BundleIcon.h"
#include "appkit/Application.h"

namespace quellora {
namespace {

TEST(BundleIconTest, TheApplicationsIconImage) {
  const auto generic = bundleIcon();
  ASSERT_NE(generic, nullptr);
  EXPECT_GT(generic->size().width, 0);

  const auto own = generic->copy();
  appkit::Application::sharedApplication()->setApplicationIconImage(own);
  EXPECT_EQ(bundleIcon(), own);
}

}  // namespace
}  // namespace quellora
