// appkit_render: loads an interface file and writes a PNG picture of each of its top-level
// windows and menus into a folder, so that a person can look at what the model holds.
//
//   appkit_render <file.json> <output folder> [scale]
//
// The file's owner stands in for any class and takes every outlet; it has no actions, so an
// action whose target is "$owner" fails the load (target the responder chain instead).

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "appkit/DebugRenderer.h"
#include "appkit/InterfaceFile.h"
#include "appkit/Menu.h"
#include "appkit/NibConnectable.h"
#include "appkit/Window.h"

namespace {

class AnyOwner : public appkit::Responder, public appkit::NibConnectable {
 public:
  std::vector<std::shared_ptr<foundation::Object>> objects;
  bool setOutlet(std::string_view, const std::shared_ptr<foundation::Object>&) override { return true; }
  void takeTopLevelObjects(std::vector<std::shared_ptr<foundation::Object>> made) override {
    objects.insert(objects.end(), made.begin(), made.end());
  }
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <interface file.json> <output folder> [scale]\n", argv[0]);
    return 2;
  }
  const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
  std::string error;
  auto file = appkit::InterfaceFile::fromFile(argv[1], &error);
  auto owner = std::make_shared<AnyOwner>();
  if (!file || !file->instantiateWithOwner(owner, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  std::filesystem::create_directories(argv[2]);
  int written = 0;
  for (size_t i = 0; i < owner->objects.size(); ++i) {
    appkit::Bitmap picture;
    std::string name;
    if (auto window = std::dynamic_pointer_cast<appkit::Window>(owner->objects[i])) {
      picture = appkit::DebugRenderer::renderWindow(*window, scale);
      name = "window";
    } else if (auto menu = std::dynamic_pointer_cast<appkit::Menu>(owner->objects[i])) {
      picture = appkit::DebugRenderer::renderMenu(*menu, scale);
      name = "menu";
    } else {
      continue;
    }
    const auto path = std::filesystem::path(argv[2]) / (name + "-" + std::to_string(i) + ".png");
    if (!appkit::DebugRenderer::writePNG(picture, path.string(), &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
    ++written;
  }
  return written > 0 ? 0 : 1;
}
