// The status item as a StatusNotifierItem, read over dbusmenu through a watcher of the test's own
// on a private bus: the menu's labels and enabled states, a custom view's plain form, and a
// "clicked" event that runs the item's action.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>

#include "PrivateSessionBus.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"
#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/StatusBar.h"
#include "appkit/TextField.h"
#include "appkit/View.h"
#include "appkit/gtk/GtkPresenter.h"
#include "foundation/RunLoop.h"

namespace {

using namespace std::chrono_literals;
using namespace appkit;
using foundation::RunLoop;

class Recorder : public Responder {
 public:
  void ping(foundation::Object*) { ++pings; }
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Responder::actionTable(), {{"ping:", &Recorder::ping}});
    return table;
  }
  int pings = 0;
};

std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class StatusIndicatorsTest : public ::testing::Test {
 protected:
  // Runs `argv` while the run loop keeps serving this process's side of the bus; its output.
  std::string runServing(const std::vector<std::string>& argv) {
    const std::string path = home.path() + "/out-" + std::to_string(++_runs);
    const int output = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string error;
    const pid_t pid = quellora::testing::spawnProgram(argv, -1, output, -1, &error);
    ::close(output);
    if (pid <= 0) return "";
    int status = 0;
    RunLoop::main().runUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    return readFile(path);
  }

  foundation::testing::TemporaryHome home;
  quellora::testing::PrivateSessionBus bus;
  foundation::testing::TestDisplay display;
  int _runs = 0;
};

TEST_F(StatusIndicatorsTest, MenuTravelsOverDbusmenuAndAClickRunsTheAction) {
  ASSERT_TRUE(bus.isRunning()) << bus.error();
  ASSERT_TRUE(display.isRunning());
  const std::string watcherOutput = home.path() + "/watcher.txt";
  const int output = ::open(watcherOutput.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::string error;
  const pid_t watcher = quellora::testing::spawnProgram(
      {"/usr/bin/python3", std::string(QUELLORA_TEST_SOURCE_DIR) + "/fixtures/status-notifier-watcher.py"}, -1, output, -1,
      &error);
  ::close(output);
  ASSERT_GT(watcher, 0) << error;
  ASSERT_TRUE(RunLoop::main().runUntil([&] { return readFile(watcherOutput).find("ready") != std::string::npos; }, 30s));

  auto recorder = std::make_shared<Recorder>();
  auto menu = std::make_shared<Menu>("Status");
  menu->addItemWithTitle("Ping", "ping:", "")->setTarget(recorder);
  menu->addItem(MenuItem::separatorItem());
  auto nowPlaying = std::make_shared<MenuItem>("", "", "");
  auto row = std::make_shared<View>(Rect(0, 0, 200, 40));
  row->addSubview(TextField::labelWithString("Song"));
  row->addSubview(TextField::labelWithString("Artist"));
  nowPlaying->setView(row);
  menu->addItem(nowPlaying);
  menu->addItemWithTitle("Nobody Answers", "nothingAnswersThis:", "");
  auto item = StatusBar::systemStatusBar()->statusItemWithLength(kVariableStatusItemLength);
  item->setMenu(menu);

  Application::sharedApplication()->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());

  std::smatch found;
  std::string registered;
  ASSERT_TRUE(RunLoop::main().runUntil(
      [&] {
        registered = readFile(watcherOutput);
        return std::regex_search(registered, found, std::regex(R"((:\S+) (/\S+))"));
      },
      30s))
      << registered;
  const std::string sender = found[1];
  const std::string itemPath = found[2];

  const std::string menuProperty = runServing({"gdbus", "call", "--session", "--dest", sender, "--object-path", itemPath,
                                               "--method", "org.freedesktop.DBus.Properties.Get",
                                               "org.kde.StatusNotifierItem", "Menu"});
  std::smatch menuPath;
  ASSERT_TRUE(std::regex_search(menuProperty, menuPath, std::regex(R"(objectpath '([^']+)')"))) << menuProperty;

  const std::string layout = runServing({"gdbus", "call", "--session", "--dest", sender, "--object-path", menuPath[1],
                                         "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  std::smatch ping;
  ASSERT_TRUE(std::regex_search(layout, ping, std::regex(R"(\((\d+), \{[^}]*'label': <'Ping'>)"))) << layout;
  EXPECT_FALSE(std::regex_search(layout, std::regex(R"('label': <'Ping'>[^}]*'enabled': <false>)"))) << layout;
  EXPECT_TRUE(std::regex_search(layout, std::regex("'label': <'Song \xE2\x80\x94 Artist'>[^}]*'enabled': <false>|"
                                                   "'enabled': <false>[^}]*'label': <'Song \xE2\x80\x94 Artist'>")))
      << layout;
  EXPECT_TRUE(std::regex_search(layout, std::regex(R"('label': <'Nobody Answers'>[^}]*'enabled': <false>|'enabled': <false>[^}]*'label': <'Nobody Answers'>)")))
      << layout;
  EXPECT_TRUE(std::regex_search(layout, std::regex(R"('type': <'separator'>)"))) << layout;

  runServing({"gdbus", "call", "--session", "--dest", sender, "--object-path", menuPath[1], "--method",
              "com.canonical.dbusmenu.Event", "--", ping[1], "clicked", "<0>", "0"});
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->pings == 1; }, 20s));

  ::kill(watcher, SIGTERM);
  ::waitpid(watcher, nullptr, 0);
}

}  // namespace
