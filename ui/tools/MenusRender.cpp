// quellora_menus_render: builds the player menus as the running program does, for a demo service
// playing a song with three speakers about, and writes a PNG picture of each into a folder, so
// that a person can look at them.
//
//   quellora_menus_render <output folder> [scale]
//
// It reads the build's bundle (QUELLORA_BUNDLE) and keeps its settings in a folder of its own.

#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Command.h"
#include "app/CommandCenter.h"
#include "app/MusicPlayer.h"
#include "appkit/Application.h"
#include "appkit/DebugRenderer.h"
#include "appkit/Menu.h"
#include "audio/AudioController.h"
#include "ui/AudioDeviceMenuController.h"
#include "ui/DockIconMenuController.h"
#include "ui/MainMenuController.h"
#include "ui/StatusItemMenuController.h"

namespace {

using namespace quellora;

// Answers the actions of the application's commands, as the application's controller does.
class Answering : public foundation::Object {
 public:
  // Extends the inherited table, which is built once on the first call. The names here end in a
  // colon; the command identifiers registered in main() do not.
  const foundation::ActionTable& actionTable() const override {
    static const foundation::ActionTable table(Object::actionTable(), {{"toggleWindow:", &Answering::ignore},
                                                                       {"goToLauncher:", &Answering::ignore}});
    return table;
  }
  // Does nothing on purpose: the commands need a target that answers, but no action has to take
  // effect for a picture.
  void ignore(foundation::Object*) {}
};

// Prints the path on success and the error on failure. The result lets main() skip the remaining
// pictures after the first one that fails.
bool write(const appkit::Bitmap& picture, const std::filesystem::path& path) {
  std::string error;
  if (!appkit::DebugRenderer::writePNG(picture, path.string(), &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::printf("%s\n", path.c_str());
  return true;
}

// Relies on the order of the controller's subsystems: the first takes local devices, the second
// the others, so both must exist. The identifier comes from the name, as in "render-Kitchen", so
// two devices should not share one.
void addDevice(AudioController& router, const std::string& name, bool local, bool enabled, double volume) {
  const auto& family = router.audioSubsystems()[local ? 0 : 1];
  auto device = std::make_shared<AudioDevice>(family, name, "render-" + name, local);
  device->setLocalDevice(local);
  family->addAudioDevice(device);
  device->setEnabled(enabled);
  device->setAudioVolume(volume);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s <output folder> [scale]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path folder = std::filesystem::absolute(argv[1]);
  const double scale = argc > 2 ? std::atof(argv[2]) : 2.0;
  std::string home = (std::filesystem::temp_directory_path() / "quellora-menus-XXXXXX").string();
  // mkdtemp() writes the chosen name over the X characters in place, which is why `home` is a
  // mutable string.
  if (!::mkdtemp(home.data())) return 1;
  // Must come before the shared command center and audio controller are first used, so that
  // settings looked up through these variables land in the scratch folder and not in the user's
  // own.
  for (const char* variable : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) ::setenv(variable, home.c_str(), 1);
  std::filesystem::create_directories(folder);

  const auto answering = std::make_shared<Answering>();
  auto commands = CommandCenter::sharedCenter();
  auto player = MusicPlayer::create(commands);
  commands->registerCommand(Command::commandWithIdentifierTarget("toggleWindow", answering));
  commands->registerCommand(Command::commandWithIdentifierTargetKeyModifier("goToLauncher", answering, "l", 0x100000));

  auto router = AudioController::sharedController();
  // One local speaker and two others, one of them switched off, so that the menus have both
  // enabled and disabled devices to show.
  addDevice(*router, "Computer", true, true, 80);
  addDevice(*router, "Kitchen", false, true, 60);
  addDevice(*router, "Bedroom", false, false, 50);

  auto service = std::make_shared<MusicService>(foundation::Url::fromString("https://demo.example/"));
  service->setTitle("Quellora Demo");
  service->setIcon(appkit::Application::sharedApplication()->applicationIconImage());
  // Each player command is enabled and made a capability of the service, so the demo service
  // offers all of them.
  for (const auto& command : player->commands()) {
    command->setEnabled(true);
    service->addCapability(command);
  }
  PlayPauseCommand->setTitle("Pause");
  auto song = std::make_shared<Song>();
  song->setTitle("So What");
  song->setArtist("Miles Davis");
  song->setAlbum("Kind of Blue");
  song->setStationTitle("Jazz Classics");
  player->setService(service);

  auto mainMenu = std::make_shared<appkit::Menu>("Main Menu");
  // The titles matter beyond the picture: the "Go" submenu is looked up by its title when it is
  // rendered below.
  for (const char* title : {"Quellora", "Controls", "Go"}) {
    mainMenu->addItemWithTitle(title, "", "")->setSubmenu(std::make_shared<appkit::Menu>(title));
  }
  MainMenuController mainMenuController(mainMenu);
  auto dock = std::make_shared<DockIconMenuController>();
  auto status = std::make_shared<StatusItemMenuController>();
  // Has to be rendered here, since the calls below change this same menu and the state without a
  // service would be lost.
  const auto emptyStatus = appkit::DebugRenderer::renderMenu(*status->menu(), scale);

  // The player's events are delivered by hand, the service before the song; the main menu
  // controller is told of the service alone.
  mainMenuController.musicPlayerDidStartMusicService(*player, service);
  dock->musicPlayerDidStartMusicService(*player, service);
  status->musicPlayerDidStartMusicService(*player, service);
  status->musicPlayerDidStartSong(*player, song);
  dock->musicPlayerDidStartSong(*player, song);

  auto popUp = std::make_shared<appkit::Menu>();
  auto popUpSection = std::make_shared<AudioDeviceMenuController>();
  popUpSection->attachToMenu(popUp);

  // Once `ok` is false the && keeps the later write() calls from running, so the exit code reports
  // a failure and no further files appear.
  bool ok = write(emptyStatus, folder / "status-menu-no-service.png");
  ok = ok && write(appkit::DebugRenderer::renderMenu(*status->menu(), scale), folder / "status-menu.png");
  ok = ok && write(appkit::DebugRenderer::renderMenu(*dock->menu(), scale), folder / "dock-menu.png");
  ok = ok && write(appkit::DebugRenderer::renderMenu(*mainMenuController.controlsMenu(), scale), folder / "controls-menu.png");
  ok = ok && write(appkit::DebugRenderer::renderMenu(*mainMenu->itemWithTitle("Go")->submenu(), scale), folder / "go-menu.png");
  ok = ok && write(appkit::DebugRenderer::renderMenu(*popUp, scale), folder / "airplay-menu.png");
  // A status item without an image is not a failure: its picture is left out and the exit code
  // stays as it was.
  if (auto item = status->statusItemController()->statusItem(); item && item->image()) {
    ok = ok && write(item->image()->bitmap(), folder / "status-item.png");
  }
  // Runs whether or not the pictures were written, so a failed write does not leave the scratch
  // folder behind.
  std::filesystem::remove_all(home);
  return ok ? 0 : 1;
}
