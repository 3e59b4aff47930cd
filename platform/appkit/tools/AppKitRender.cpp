// appkit_render: loads an interface file and writes a PNG picture of each of its top-level
// windows and menus into a folder, so that a person can look at what the model holds.
//
//   appkit_render <file.json> <output folder> [scale]
//
// The tool links only the AppKit model. A class of the system's own that a file names stands as
// the AppKit class its name ends in (ZVCoolWindow as NSWindow, AutocompletingTextField as
// NSTextField), or else as a plain object (a controller) that takes every outlet and property.
// Every action the file sends is answered, by the owner too, by doing nothing.

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "appkit/Button.h"
#include "appkit/DebugRenderer.h"
#include "appkit/InterfaceFile.h"
#include "appkit/Menu.h"
#include "appkit/NibConnectable.h"
#include "appkit/PopUpButtonCell.h"
#include "appkit/View.h"
#include "appkit/Window.h"

namespace {

// Every selector the file names.
const foundation::ActionTable* gAnsweredActions = nullptr;

class StandIn : public appkit::Responder, public appkit::NibConnectable {
 public:
  const foundation::ActionTable& actionTable() const override {
    return gAnsweredActions ? *gAnsweredActions : Responder::actionTable();
  }
  bool setOutlet(std::string_view, const std::shared_ptr<foundation::Object>&) override { return true; }
  bool setNibProperty(std::string_view, const foundation::Value&) override { return true; }
  void takeTopLevelObjects(std::vector<std::shared_ptr<foundation::Object>> made) override {
    objects.insert(objects.end(), made.begin(), made.end());
  }
  void ignore(foundation::Object*) {}

  std::vector<std::shared_ptr<foundation::Object>> objects;
};

// Stands in for a cell class of the system: the AppKit cell its name ends in, taking every
// property the file gives it.
template <class Base>
class StandInCell : public Base, public appkit::NibConnectable {
 public:
  bool setNibProperty(std::string_view, const foundation::Value&) override { return true; }
};

// The AppKit class that `name` ends in, at a capital letter: the longest such ending wins. A
// view named after the control it is stands as that control (AirPlayButtonView as NSButton).
std::optional<std::string> standardEnding(const std::string& name) {
  const auto longestEnding = [](const std::string& text) -> std::optional<std::string> {
    for (std::size_t at = 1; at < text.size(); ++at) {
      if (!std::isupper(static_cast<unsigned char>(text[at]))) continue;
      const std::string candidate = "NS" + text.substr(at);
      if (appkit::InterfaceFile::isStandardClass(candidate)) return candidate;
    }
    return std::nullopt;
  };
  constexpr std::string_view kView = "View";
  if (name.size() > kView.size() && name.compare(name.size() - kView.size(), kView.size(), kView) == 0) {
    if (auto control = longestEnding(name.substr(0, name.size() - kView.size()))) return control;
  }
  return longestEnding(name);
}

// Rewrites every class the model does not know and collects every action, at any depth.
void standIn(foundation::Value& value, std::set<std::string>& actions) {
  if (auto* dictionary = value.dictionary()) {
    for (auto& [key, member] : *dictionary) {
      const std::string* text = member.string();
      if (key == "action" && text) actions.insert(*text);
      if (key == "cellClass" && text && !appkit::InterfaceFile::isStandardClass(*text) &&
          !foundation::classFromString(*text)) {
        const auto ending = standardEnding(*text);
        if (ending == "NSPopUpButtonCell") {
          foundation::registerClass(*text, [] { return std::make_shared<StandInCell<appkit::PopUpButtonCell>>(); });
        } else if (ending == "NSButtonCell") {
          foundation::registerClass(*text, [] { return std::make_shared<StandInCell<appkit::ButtonCell>>(); });
        }
      }
      if (key == "class" && text && !appkit::InterfaceFile::isStandardClass(*text) &&
          !foundation::classFromString(*text)) {
        if (const auto ending = standardEnding(*text)) {
          member = foundation::Value(*ending);
        } else {
          foundation::registerClass(*text, [] { return std::make_shared<StandIn>(); });
        }
      }
      standIn(member, actions);
    }
  } else if (auto* array = value.array()) {
    for (auto& member : *array) standIn(member, actions);
  }
}

// The file with its stand-ins; none with the reason.
std::shared_ptr<appkit::InterfaceFile> loadWithStandIns(const std::string& path,
                                                        std::deque<foundation::ActionTable>& tables,
                                                        std::string& error) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  auto document = foundation::Value::fromJson(text.str(), &error);
  if (!file || !document) {
    error = path + ": cannot be read" + (error.empty() ? "" : ": " + error);
    return nullptr;
  }
  std::set<std::string> actions;
  standIn(*document, actions);
  const foundation::ActionTable* table = &appkit::Responder().actionTable();
  for (const std::string& selector : actions) {
    tables.emplace_back(*table, std::initializer_list<foundation::ActionTable::Entry>{{selector, &StandIn::ignore}});
    table = &tables.back();
  }
  gAnsweredActions = table;
  const auto json = document->toJson(&error);
  return json ? appkit::InterfaceFile::fromJson(*json, std::filesystem::path(path).filename().string(), &error)
              : nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <interface file.json> <output folder> [scale]\n", argv[0]);
    return 2;
  }
  const double scale = argc > 3 ? std::atof(argv[3]) : 1.0;
  std::string error;
  std::deque<foundation::ActionTable> tables;
  auto file = loadWithStandIns(argv[1], tables, error);
  auto owner = std::make_shared<StandIn>();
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
    } else if (auto view = std::dynamic_pointer_cast<appkit::View>(owner->objects[i])) {
      // A view shown on its own, in a window of its size.
      const auto frame = appkit::Window::create({{0, 0}, view->frame().size}, appkit::kWindowStyleMaskBorderless);
      frame->setContentView(view);
      picture = appkit::DebugRenderer::renderWindow(*frame, scale);
      name = "view";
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
