// The program's interface worked as a person with a screen reader works it, over AT-SPI, on a
// private X display with a window manager, an accessibility bus and a session bus of the test's
// own. The program from the bundle, with the demo service's page: the menu bar, the Controls
// menu's items and their enabled states, "Next" chosen through AT-SPI advancing the service (as
// the status item's menu, read over dbusmenu, then shows), the preferences window opened from
// the menu and its panes switched from its toolbar, by a mouse click where its item is drawn and
// through AT-SPI. In this process: the device-password prompt takes keys typed with xdotool, and
// its OK hands the password to the caller.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "../app/ShellTestSupport.h"
#include "../cef/TestHttpServer.h"
#include "AtSpiDesktopTest.h"
#include "PrivateSessionBus.h"
#include "StatusNotifierWatcher.h"
#include "appkit/Application.h"
#include "appkit/TextView.h"
#include "appkit/gtk/GtkPresenter.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "ui/CredentialsWindowController.h"

namespace quellora {
namespace {

using namespace std::chrono_literals;
using foundation::RunLoop;
using foundation::Value;
using testing::atspiRequest;
using testing::hasState;

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string stringOf(const Value& value) { return value.string() ? *value.string() : ""; }

// The names of the children in a "children" answer, in order, with their states.
struct Child {
  std::string role;
  std::string name;
  bool enabled;
};
std::vector<Child> childrenOf(const Value& answer) {
  std::vector<Child> children;
  if (const auto* list = answer["children"].array()) {
    for (const auto& child : *list) children.push_back({stringOf(child["role"]), stringOf(child["name"]), hasState(child, "enabled")});
  }
  return children;
}

const Child* childNamed(const std::vector<Child>& children, const std::string& name) {
  for (const auto& child : children) {
    if (child.name == name) return &child;
  }
  return nullptr;
}

class DesktopAccessibilityTest : public testing::AtSpiDesktopTest {
 protected:
  // A request with one more field ("action", "value" or "within").
  static Value request(const std::string& op, const std::string& role, const std::string& name,
                       std::pair<std::string, Value> extra = {}) {
    Value made = atspiRequest(op, "quellora", role, name);
    if (!extra.first.empty()) made.dictionary()->insert_or_assign(extra.first, extra.second);
    return made;
  }
  static Value within(const std::string& role, const std::string& name) {
    return foundation::Dictionary{{"role", role}, {"name", name}};
  }
  Value waitFound(const Value& asked, std::chrono::seconds timeout = 60s) {
    return atspi->askUntil(asked, [](const Value& a) { return a["found"].boolValue(); }, timeout);
  }
};

TEST_F(DesktopAccessibilityTest, TheProgramsMenusAndPreferencesAreWorkedThroughAtSpi) {
  cef::test::TestHttpServer server("127.0.0.1");
  server.route("/index.html", cef::test::TestHttpServer::Response::html(
                                  readFile(std::string(QUELLORA_SOURCE_DIR) + "/tests/app/fixtures/demo-service/index.html")));
  const std::string origin = server.origin();
  const std::string demo = "http://quellorademo.localhost:" + origin.substr(origin.rfind(':') + 1) + "/index.html";
  foundation::UserDefaults(home.path() + "/config/com.orvexa.Quellora.plist").setURL(demo, "LastVisited");

  // The status item's menu tells which song plays: its items are read over dbusmenu.
  testing::StatusNotifierWatcher watcher(
      std::string(QUELLORA_SOURCE_DIR) + "/tests/platform/appkit/gtk/fixtures/status-notifier-watcher.py",
      home.path() + "/watcher.txt");
  ASSERT_TRUE(watcher.isRunning()) << watcher.error();
  ASSERT_TRUE(watcher.waitUntilReady());

  testing::StartedProgram program(std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora");
  ASSERT_GT(program.pid(), 0);

  ASSERT_TRUE(waitFound(request("find", "menu bar", ""))["found"].boolValue()) << "no menu bar over AT-SPI";
  const auto menus = childrenOf(atspi->ask(request("children", "menu bar", "")).value_or(Value()));
  for (const char* title : {"Controls", "Window"}) EXPECT_TRUE(childNamed(menus, title)) << title;

  // Once the service runs, the Controls menu holds its commands and the speaker section.
  const std::vector<std::string> expected = {"Play/Pause", "Next Song", "Previous Song", "Like Song", "Dislike Song",
                                             "Volume\xE2\x80\xA6"};
  std::vector<Child> controls;
  auto allThere = [&] {
    for (const auto& title : expected) {
      const Child* item = childNamed(controls, title);
      if (!item || !item->enabled || item->role != "menu item") return false;
    }
    return !childNamed(controls, "Nothing Playing");
  };
  atspi->askUntil(
      request("children", "menu", "Controls"),
      [&](const Value& a) {
        controls = childrenOf(a);
        return allThere();
      },
      60s);
  std::string listed;
  for (const auto& child : controls) listed += child.role + " " + child.name + (child.enabled ? "" : " (disabled)") + "; ";
  EXPECT_TRUE(allThere()) << listed;

  const auto item = watcher.registeredItem();
  ASSERT_FALSE(item.first.empty()) << watcher.output();
  const std::string& sender = item.first;
  const std::string& itemPath = item.second;
  auto statusMenu = [&] {
    auto property = testing::runProgram({"gdbus", "call", "--session", "--dest", sender, "--object-path", itemPath,
                                         "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem",
                                         "Menu"});
    std::smatch path;
    if (!property || !std::regex_search(property->output, path, std::regex(R"(objectpath '([^']+)')"))) return std::string();
    auto layout = testing::runProgram({"gdbus", "call", "--session", "--dest", sender, "--object-path", path[1],
                                       "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
    return layout ? layout->output : std::string();
  };
  std::string layout;
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return (layout = statusMenu()).find("First Light") != std::string::npos; }, 60s))
      << layout;
  // The speaker section's master volume, in its plain form.
  EXPECT_NE(layout.find("'label': <'Volume\xE2\x80\xA6'>"), std::string::npos) << layout;

  // "Next Song" chosen by the client runs the service's command: the page moves on to its second song.
  Value chooseNext = request("do", "menu item", "Next Song", {"action", "click"});
  chooseNext.dictionary()->insert_or_assign("within", within("menu", "Controls"));
  EXPECT_TRUE(atspi->ask(chooseNext).value_or(Value())["done"].boolValue());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return (layout = statusMenu()).find("Second Wind") != std::string::npos; }, 30s))
      << layout;

  // The preferences window opens from the menu; its toolbar's items switch the panes.
  ASSERT_TRUE(atspi->ask(request("do", "menu item", "Preferences\xE2\x80\xA6", {"action", "click"}))
                  .value_or(Value())["done"]
                  .boolValue());
  const Value general = waitFound(request("find", "frame", "General"), 30s);
  ASSERT_TRUE(general["found"].boolValue()) << "no preferences window";
  Value showStatusItem = request("find", "check box", "Show the player in the menu bar");
  showStatusItem.dictionary()->insert_or_assign("within", within("frame", "General"));
  EXPECT_TRUE(waitFound(showStatusItem, 20s)["found"].boolValue());
  // The toolbar's second item is drawn in the second 64-point slot under the title bar, where
  // AT-SPI places it; a mouse click there switches the pane.
  Value shortcutsItem = request("find", "push button", "Shortcuts");
  shortcutsItem.dictionary()->insert_or_assign("within", within("frame", "General"));
  EXPECT_EQ(testing::extentsOf(waitFound(shortcutsItem, 20s)), (std::vector<long>{64, 22, 64, 54}));
  std::string preferences;
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        auto found = testing::runProgram({"xdotool", "search", "--onlyvisible", "--name", "^General$"});
        if (found && found->status == 0) preferences = found->output.substr(0, found->output.find('\n'));
        return !preferences.empty();
      },
      20s));
  ASSERT_TRUE(display.xdotool({"windowactivate", "--sync", preferences}));
  ASSERT_TRUE(display.xdotool({"mousemove", "--window", preferences, "96", "49"}));
  ASSERT_TRUE(display.xdotool({"click", "1"}));
  const Value shortcuts = waitFound(request("find", "frame", "Shortcuts"), 30s);
  EXPECT_TRUE(shortcuts["found"].boolValue()) << "the pane did not switch";
  Value selected = request("find", "push button", "Shortcuts");
  selected.dictionary()->insert_or_assign("within", within("frame", "Shortcuts"));
  EXPECT_TRUE(hasState(atspi->askUntil(selected, [](const Value& a) { return hasState(a, "selected"); }), "selected"));
  EXPECT_FALSE(atspi->askUntil(showStatusItem, [](const Value& a) { return !a["found"].boolValue(); })["found"].boolValue())
      << "the general pane's controls stayed";

  // The General item clicked through AT-SPI switches back.
  Value generalPane = request("do", "push button", "General", {"action", "click"});
  generalPane.dictionary()->insert_or_assign("within", within("frame", "Shortcuts"));
  EXPECT_TRUE(atspi->ask(generalPane).value_or(Value())["done"].boolValue())
      << stringOf(atspi->ask(request("tree", "frame", "Shortcuts")).value_or(Value())["tree"]);
  EXPECT_TRUE(waitFound(request("find", "frame", "General"), 30s)["found"].boolValue()) << "the pane did not switch back";
  EXPECT_TRUE(waitFound(showStatusItem, 20s)["found"].boolValue()) << "the general pane's controls did not return";

  ASSERT_EQ(::kill(program.pid(), SIGTERM), 0);
  const auto status = program.waitForExit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "wait status " << *status;
}

// The prompt is modal: the client works it from a main-queue task while the modal loop runs.
TEST_F(DesktopAccessibilityTest, ThePasswordPromptTakesTypedKeysAndItsOkAnswersTheCaller) {
  foundation::testing::ScopedEnvironment environment;
  environment.set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
  foundation::Bundle::resetMainForTesting();
  appkit::Application::sharedApplication()->finishLaunching();
  ASSERT_TRUE(appkit::gtk::GtkPresenter::isRunning());

  auto prompt = std::make_shared<CredentialsWindowController>("Living Room", "00:11:22:33:44:55");
  std::function<void()> workThePrompt;
  bool typedAndAnswered = false;
  // Worked once the prompt is about to show (the keychain is read first), from inside its loop.
  prompt->setWillDisplayWindow([&] { foundation::DispatchQueue::main().async(workThePrompt); });
  workThePrompt = [&] {
    // The field is named by the label on its row.
    const Value field = waitFound(request("find", "password text", "Password:"), 30s);
    ASSERT_TRUE(field["found"].boolValue()) << "no password field named by its label";
    EXPECT_TRUE(hasState(field, "showing"));
    const Value ok = waitFound(request("find", "push button", "OK"), 10s);
    EXPECT_FALSE(hasState(ok, "enabled")) << "OK without a password";
    std::string id;
    RunLoop::main().runUntil(
        [&] {
          auto found = testing::runProgram({"xdotool", "search", "--onlyvisible", "--name", "Password"});
          if (found && found->status == 0) id = found->output.substr(0, found->output.find('\n'));
          return !id.empty();
        },
        20s);
    ASSERT_FALSE(id.empty());
    ASSERT_TRUE(display.xdotool({"windowactivate", "--sync", id}));
    atspi->ask(request("do", "password text", "Password:", {"action", "click"}));
    atspi->askUntil(request("find", "password text", "Password:"), [](const Value& a) { return hasState(a, "focused"); });
    ASSERT_TRUE(display.xdotool({"type", "--delay", "50", "hunter2"}));
    // Every key in before OK: the client cannot read a secure field, so the model is asked.
    EXPECT_TRUE(RunLoop::main().runUntil(
        [] {
          auto window = appkit::Application::sharedApplication()->keyWindow();
          auto field = window ? std::dynamic_pointer_cast<appkit::SecureTextField>(window->firstResponder()) : nullptr;
          return field && field->currentEditor() && field->currentEditor()->string() == "hunter2";
        },
        20s));
    const Value enabled = atspi->askUntil(request("find", "push button", "OK"), [](const Value& a) { return hasState(a, "enabled"); });
    EXPECT_TRUE(hasState(enabled, "enabled")) << "OK stays disabled after typing";
    EXPECT_EQ(enabled.toJson()->find("hunter2"), std::string::npos);
    EXPECT_TRUE(atspi->ask(request("do", "push button", "OK", {"action", "click"})).value_or(Value())["done"].boolValue());
    typedAndAnswered = true;
  };
  // Gives up after a while, so a prompt that never answers fails instead of hanging.
  foundation::DispatchQueue::main().after(90s, [&] { prompt->cancel(nullptr); });
  std::optional<bool> accepted;
  prompt->fetchPasswordWithRetryCount(1, [&accepted](bool answer) { accepted = answer; });
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return accepted.has_value(); }, 120s));
  EXPECT_TRUE(typedAndAnswered);
  EXPECT_EQ(accepted, true);
  EXPECT_EQ(prompt->password().value_or("(none)"), "hunter2");
  foundation::Bundle::resetMainForTesting();
}

}  // namespace
}  // namespace quellora
