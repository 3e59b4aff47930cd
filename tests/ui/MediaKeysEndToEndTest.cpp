// The program from the bundle with the demo service: the desktop (playerctl on a private session
// bus) sees one player, the program's, which shows the song and follows the page.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "../cef/BrowserTestSupport.h"
#include "../cef/TestHttpServer.h"
#include "FixtureBundle.h"
#include "ShellTestSupport.h"
#include "TestSessionBus.h"
#include "foundation/Bundle.h"
#include "foundation/RunLoop.h"
#include "foundation/UserDefaults.h"
#include "ui/MainWindowController.h"

namespace quellora {
namespace {

using cef::test::TestHttpServer;
using foundation::testing::commandOutput;
using namespace std::chrono_literals;

std::string playerctl(const std::vector<std::string>& arguments) {
  std::vector<std::string> command = {"playerctl"};
  command.insert(command.end(), arguments.begin(), arguments.end());
  std::string output = commandOutput(command).value_or("");
  while (!output.empty() && output.back() == '\n') output.pop_back();
  return output;
}

class MediaKeysEndToEndTest : public testing::ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    // The program's user defaults are the file this process writes to.
    _temporaryHome->environment().set("QUELLORA_BUNDLE", QUELLORA_TEST_BUNDLE);
    foundation::Bundle::resetMainForTesting();
    foundation::UserDefaults::resetStandardUserDefaults();
    _server.route("/index.html", TestHttpServer::Response::html(testing::readText(
                                     std::string(QUELLORA_TEST_SOURCE_DIR) + "/../app/fixtures/demo-service/index.html")));
    const std::string origin = _server.origin();
    const std::string page = "http://quellorademo.localhost:" + origin.substr(origin.rfind(':') + 1) + "/index.html";
    foundation::UserDefaults::standardUserDefaults()->setURL(page, MainWindowController::kLastVisitedKey);
  }
  void TearDown() override {
    foundation::UserDefaults::resetStandardUserDefaults();
    ShellTest::TearDown();
    foundation::Bundle::resetMainForTesting();
  }

  foundation::testing::TestSessionBus _bus;
  TestHttpServer _server{"127.0.0.1"};
};

TEST_F(MediaKeysEndToEndTest, TheDesktopSeesOnlyTheProgramsPlayerWithTheServicesSong) {
  ASSERT_TRUE(_bus.isRunning());
  testing::StartedProgram application(std::string(QUELLORA_TEST_BUNDLE) + "/Contents/MacOS/Quellora");
  ASSERT_GT(application.pid(), 0);

  const auto title = [] { return playerctl({"-p", "quellora", "metadata", "--format", "{{title}}|{{artist}}"}); };
  EXPECT_TRUE(waitFor([&] { return title() == "First Light|The Sines"; }, 60s)) << title();
  EXPECT_EQ(playerctl({"-p", "quellora", "status"}), "Stopped");

  // Play from the desktop: the page plays, and the status follows it.
  playerctl({"-p", "quellora", "play-pause"});
  EXPECT_TRUE(waitFor([] { return playerctl({"-p", "quellora", "status"}) == "Playing"; }, 30s));
  // One player while the page plays: the program's (Chromium's own stays off).
  std::string players;
  waitFor([&] { return (players = playerctl({"-l"})) != "quellora"; }, 5s);
  EXPECT_EQ(players, "quellora");

  playerctl({"-p", "quellora", "next"});
  EXPECT_TRUE(waitFor([&] { return title() == "Second Wind|The Sines"; }, 30s)) << title();

  ASSERT_EQ(::kill(application.pid(), SIGTERM), 0);
  const std::optional<int> status = application.waitForExit(30s);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0);
  EXPECT_TRUE(waitFor([&] { return playerctl({"-l"}).empty(); }, 10s)) << "the name goes with the program";
  EXPECT_TRUE(waitFor([&] { return cef::test::processesWithHome(_home).empty(); }, 10s));
}

}  // namespace
}  // namespace quellora
