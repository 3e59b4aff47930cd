// Interface files: the bundle's own, or a user's edited copy; made and connected to an owner.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/InterfaceFile.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto file = appkit::InterfaceFile::fromJson(std::string_view(reinterpret_cast<const char*>(data), size), "Fuzz.json",
                                              &error);
  if (!file) return 0;
  auto owner = std::make_shared<appkit::WindowController>();
  std::vector<std::shared_ptr<foundation::Object>> objects;
  if (file->instantiateWithOwner(owner, &error, &objects)) {
    // Windows register with the application: close them, or every input would leave its windows.
    for (const auto& object : objects) {
      if (auto window = std::dynamic_pointer_cast<appkit::Window>(object)) window->close();
    }
    if (auto window = owner->window()) window->close();
  }
  return 0;
}
