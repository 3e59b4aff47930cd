#pragma once
// The application's icon, as the shared application object names it (song notifications and the
// device-password prompt show it).

#include <memory>

#include "appkit/Image.h"

namespace quellora {

std::shared_ptr<appkit::Image> bundleIcon();

}  // namespace quellora
