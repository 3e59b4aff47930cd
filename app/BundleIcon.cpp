/*
 * Asks the shared application on each call and keeps no copy.
 */
#include "app/BundleIcon.h"

#include "appkit/Application.h"

namespace quellora {

std::shared_ptr<appkit::Image> bundleIcon() { return appkit::Application::sharedApplication()->applicationIconImage(); }

}  // namespace quellora
