// The status item as a StatusNotifierItem, read over dbusmenu through a watcher of the test's own
// on a private bus: the menu's labels and enabled states, a custom view's plain form, and a
// "clicked" event that runs the item's action; speakers as check items that toggle the speaker,
// and the master volume as an item opening a small window whose slider works the menu's own.

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <sys/wait.h>

#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <regex>
#include <sstream>

#include "AtSpiSession.h"
#include "PrivateSessionBus.h"
#include "StatusNotifierWatcher.h"
#include "TemporaryHome.h"
#include "TestDisplay.h"
#include "appkit/Application.h"
#include "appkit/Bitmap.h"
#include "appkit/Image.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "appkit/StatusBar.h"
#include "appkit/Button.h"
#include "appkit/Slider.h"
#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "appkit/View.h"
#include "appkit/gtk/GtkPresenter.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

namespace {

using namespace std::chrono_literals;
using namespace appkit;
using foundation::RunLoop;
using foundation::Value;

// Target for the menu's actions that keeps a record for the tests to wait on. Each handler except
// ping reads its sender, and the dynamic_cast makes it ignore a sender of another type instead of
// recording something wrong.
class Recorder : public Responder {
 public:
  void ping(foundation::Object*) { ++pings; }
  void toggle(foundation::Object* sender) {
    // The box's state is read when the action arrives, so the text tells the state after the
    // click: a "Kitchen" box that was on is recorded as "Kitchen off".
    if (auto* box = dynamic_cast<Button*>(sender)) toggled.push_back(box->title() + (box->state() ? " on" : " off"));
  }
  void move(foundation::Object* sender) {
    if (auto* slider = dynamic_cast<Slider*>(sender)) moved.push_back(slider->doubleValue());
  }
  const foundation::ActionTable& actionTable() const override {
    // Built once, on first use, from the base class's table plus these three entries. An action
    // string finds its method here by exact name, colon included.
    static const foundation::ActionTable table(Responder::actionTable(), {
        {"ping:", &Recorder::ping},
        {"toggle:", &Recorder::toggle},
        {"move:", &Recorder::move},
    });
    return table;
  }
  int pings = 0;
  std::vector<std::string> toggled;
  std::vector<double> moved;
};

// A file that can't be opened gives an empty string, so callers see a failed run as missing text
// rather than as an error.
std::string readFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class StatusIndicatorsTest : public ::testing::Test {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can take a running bus
  // and display for granted.
  void SetUp() override {
    ASSERT_TRUE(bus.isRunning()) << bus.error();
    ASSERT_TRUE(display.isRunning());
  }
  // Starts the test's StatusNotifierWatcher and waits until it serves; it stops with the test.
  void startWatcher() {
    _watcher.emplace(std::string(QUELLORA_TEST_SOURCE_DIR) + "/fixtures/status-notifier-watcher.py",
                     home.path() + "/watcher.txt");
    ASSERT_TRUE(_watcher->isRunning()) << _watcher->error();
    ASSERT_TRUE(_watcher->waitUntilReady());
  }

  // The item's menu as dbusmenu lays it out.
  std::string layoutOf(const std::pair<std::string, std::string>& item) {
    // Two calls are needed because the item only names the object path of its menu. A reply such
    // as (<objectpath '/Menu'>,) gives "/Menu", which is kept in _menuPath for click(). With no
    // path in the reply the layout is empty and _menuPath stays as it was.
    const std::string menuProperty = runServing({"gdbus", "call", "--session", "--dest", item.first, "--object-path",
                                                 item.second, "--method", "org.freedesktop.DBus.Properties.Get",
                                                 "org.kde.StatusNotifierItem", "Menu"});
    std::smatch menuPath;
    if (!std::regex_search(menuProperty, menuPath, std::regex(R"(objectpath '([^']+)')"))) return "";
    _menuPath = menuPath[1];
    // The arguments ask for the root item 0, at unlimited depth (-1), with all properties (an
    // empty list). The "--" keeps gdbus from reading -1 as an option.
    return runServing({"gdbus", "call", "--session", "--dest", item.first, "--object-path", _menuPath, "--method",
                       "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]"});
  }
  // Sends dbusmenu's "clicked" for the item labelled `label` in `layout`; false when there is none.
  bool click(const std::pair<std::string, std::string>& item, const std::string& layout, const std::string& label) {
    // The event goes to a numeric id, so `layout` must come from an earlier layoutOf() call, which
    // also set _menuPath. True means that the label was found and the event was sent, not that the
    // action has run; callers wait for its effect themselves.
    const std::string id = idOf(layout, label);
    if (id.empty()) return false;
    runServing({"gdbus", "call", "--session", "--dest", item.first, "--object-path", _menuPath, "--method",
                "com.canonical.dbusmenu.Event", "--", id, "clicked", "<0>", "0"});
    return true;
  }
  // The id and the properties of the item labelled `label`.
  static std::string idOf(const std::string& layout, const std::string& label) {
    std::smatch found;
    // [^}]* can't pass the end of a property dictionary, so the id and the label belong to the
    // same item: "(3, {'enabled': <true>, 'label': <'Ping'>}" gives "3". The label goes into the
    // pattern as it is and must hold no characters special to a regular expression.
    if (!std::regex_search(layout, found, std::regex("\\((\\d+), \\{[^}]*'label': <'" + label + "'>"))) return "";
    return found[1];
  }
  static std::string propertiesOf(const std::string& layout, const std::string& label) {
    std::smatch found;
    // Takes the text on both sides of the label, because the other properties may come before or
    // after it. A match contains at least the label itself, so an empty result means that no such
    // item exists.
    if (!std::regex_search(layout, found, std::regex("\\(\\d+, \\{([^}]*'label': <'" + label + "'>[^}]*)\\}"))) return "";
    return found[1];
  }

  // Runs `argv` while the run loop keeps serving this process's side of the bus; its output.
  std::string runServing(const std::vector<std::string>& argv) {
    // The counter gives each run a file of its own, so no output is mixed with that of an earlier
    // command.
    const std::string path = home.path() + "/out-" + std::to_string(++_runs);
    const int output = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::string error;
    const pid_t pid = quellora::testing::spawnProgram(argv, -1, output, -1, &error);
    ::close(output);
    if (pid <= 0) return "";
    int status = 0;
    // The command calls back into this very process, which answers from its run loop. A blocking
    // waitpid would leave the call unanswered, so the child is polled with WNOHANG while the loop
    // turns. After 60 seconds the wait ends and whatever was written is returned; the exit status
    // isn't looked at.
    RunLoop::main().runUntil([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, 60s);
    return readFile(path);
  }

  // Members are destroyed in reverse order, so the watcher goes before the display and the bus it
  // was started on, and the home directory holding the output files goes last.
  foundation::testing::TemporaryHome home;
  quellora::testing::PrivateSessionBus bus;
  foundation::testing::TestDisplay display;
  std::optional<quellora::testing::StatusNotifierWatcher> _watcher;
  int _runs = 0;
  std::string _menuPath;
};

TEST_F(StatusIndicatorsTest, MenuTravelsOverDbusmenuAndAClickRunsTheAction) {
  // An ASSERT inside startWatcher() returns only from that function; this wrapper ends the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(startWatcher());

  auto recorder = std::make_shared<Recorder>();
  auto menu = std::make_shared<Menu>("Status");
  menu->addItemWithTitle("Ping", "ping:", "")->setTarget(recorder);
  menu->addItem(MenuItem::separatorItem());
  // An item with no title and no action of its own. Its text in the exported menu can come only
  // from the two labels in its view, expected joined as "Song — Artist" and disabled.
  auto nowPlaying = std::make_shared<MenuItem>("", "", "");
  auto row = std::make_shared<View>(Rect(0, 0, 200, 40));
  row->addSubview(TextField::labelWithString("Song"));
  row->addSubview(TextField::labelWithString("Artist"));
  nowPlaying->setView(row);
  menu->addItem(nowPlaying);
  // No target is set and the action is one that nothing implements, so the item must be exported
  // as disabled.
  menu->addItemWithTitle("Nobody Answers", "nothingAnswersThis:", "");
  auto item = StatusBar::systemStatusBar()->statusItemWithLength(kVariableStatusItemLength);
  item->setMenu(menu);

  Application::sharedApplication()->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());

  // The pair holds the bus name first and the object path second, as the gdbus calls use them.
  const auto indicator = _watcher->registeredItem();
  ASSERT_FALSE(indicator.first.empty()) << _watcher->output();
  const std::string layout = layoutOf(indicator);
  ASSERT_FALSE(_menuPath.empty()) << "the item names no menu";
  ASSERT_FALSE(idOf(layout, "Ping").empty()) << layout;
  // dbusmenu takes an item as enabled when the property is left out, so the check is that no
  // 'enabled': <false> follows the label, not that <true> is present.
  EXPECT_FALSE(std::regex_search(layout, std::regex(R"('label': <'Ping'>[^}]*'enabled': <false>)"))) << layout;
  // The order of properties within a dictionary isn't fixed, hence one alternative for each order.
  // The escaped bytes are the em dash in UTF-8.
  EXPECT_TRUE(std::regex_search(layout, std::regex("'label': <'Song \xE2\x80\x94 Artist'>[^}]*'enabled': <false>|"
                                                   "'enabled': <false>[^}]*'label': <'Song \xE2\x80\x94 Artist'>")))
      << layout;
  EXPECT_TRUE(std::regex_search(layout, std::regex(R"('label': <'Nobody Answers'>[^}]*'enabled': <false>|'enabled': <false>[^}]*'label': <'Nobody Answers'>)")))
      << layout;
  EXPECT_TRUE(std::regex_search(layout, std::regex(R"('type': <'separator'>)"))) << layout;

  ASSERT_TRUE(click(indicator, layout, "Ping"));
  // The event's reply may come before the action has run, so the count is waited for rather than
  // read at once.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return recorder->pings == 1; }, 20s));
}

// What a click on the application's icon reaches: the application delegate's reopen.
class ReopenCounter : public foundation::Object, public ApplicationDelegate {
 public:
  bool applicationShouldHandleReopen(Application&, bool) override {
    ++reopens;
    return false;
  }
  int reopens = 0;
};

TEST_F(StatusIndicatorsTest, ATraysClickOnTheItemReopensTheApplication) {
  ASSERT_NO_FATAL_FAILURE(startWatcher());
  auto counter = std::make_shared<ReopenCounter>();
  auto app = Application::sharedApplication();
  app->setDelegate(counter);
  auto item = StatusBar::systemStatusBar()->statusItemWithLength(kVariableStatusItemLength);
  item->setMenu(std::make_shared<Menu>("Status"));
  app->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());
  const auto indicator = _watcher->registeredItem();
  ASSERT_FALSE(indicator.first.empty()) << _watcher->output();

  const std::string answer = runServing({"gdbus", "call", "--session", "--dest", indicator.first, "--object-path",
                                         indicator.second, "--method", "org.kde.StatusNotifierItem.Activate", "10", "10"});
  // Activate returns no values, which gdbus prints as an empty tuple. An error or a timed-out call
  // would leave other text here. The two tens sent are the screen position of the click.
  EXPECT_EQ(answer, "()\n");
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return counter->reopens == 1; }, 20s));
  // The application object is shared by the tests in this process, so the counter is taken off
  // before the next one runs.
  app->setDelegate(nullptr);
}

// A speaker's item: its name on a check box, a volume slider below it.
std::shared_ptr<MenuItem> speakerItem(const std::string& name, bool enabled, const std::shared_ptr<Recorder>& recorder) {
  // The item itself gets an empty title and no action. A label, a check mark or a toggle seen in
  // the exported menu must therefore come from the box inside the view, and the recorder gets the
  // box, not the item, as sender. The volume slider has no target and so records nothing.
  auto view = std::make_shared<View>(Rect(0, 0, 200, 46));
  auto box = std::make_shared<Button>(Rect(18, 24, 170, 18));
  box->setButtonType(ButtonType::Switch);
  box->setTitle(name);
  box->setState(enabled ? kControlStateValueOn : kControlStateValueOff);
  box->setTarget(recorder);
  box->setAction("toggle:");
  view->addSubview(box);
  auto volume = std::make_shared<Slider>(Rect(38, 4, 140, 18));
  volume->setMaxValue(100);
  view->addSubview(volume);
  auto item = std::make_shared<MenuItem>("", "", "");
  item->setView(view);
  return item;
}

TEST_F(StatusIndicatorsTest, SpeakersAreCheckItemsAndTheVolumeItemOpensAWindowWorkingTheMasterSlider) {
  quellora::testing::AtSpiSession atspi;
  ASSERT_TRUE(atspi.isRunning()) << atspi.error();
  ASSERT_NO_FATAL_FAILURE(startWatcher());

  auto recorder = std::make_shared<Recorder>();
  auto menu = std::make_shared<Menu>("Status");
  auto masterView = std::make_shared<View>(Rect(0, 0, 128, 26));
  auto master = std::make_shared<Slider>(Rect(18, 0, 92, 26));
  master->setMaxValue(100);
  master->setDoubleValue(50);
  // The accessibility request below finds the window's slider by this description, so the two
  // strings must stay equal.
  master->setAccessibilityDescription("master volume");
  master->setTarget(recorder);
  master->setAction("move:");
  masterView->addSubview(master);
  auto masterItem = std::make_shared<MenuItem>("", "", "");
  masterItem->setView(masterView);
  menu->addItem(masterItem);
  auto kitchen = speakerItem("Kitchen", true, recorder);
  menu->addItem(kitchen);
  menu->addItem(speakerItem("Bedroom", false, recorder));
  auto item = StatusBar::systemStatusBar()->statusItemWithLength(kVariableStatusItemLength);
  item->setMenu(menu);
  Application::sharedApplication()->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());

  const auto indicator = _watcher->registeredItem();
  ASSERT_FALSE(indicator.first.empty()) << _watcher->output();
  std::string layout = layoutOf(indicator);
  // Only this item's properties are searched, so a check mark on the other speaker can't satisfy
  // the check. Kitchen was built on and Bedroom off, giving states 1 and 0.
  const std::string kitchenItem = propertiesOf(layout, "Kitchen");
  EXPECT_NE(kitchenItem.find("'toggle-type': <'checkmark'>"), std::string::npos) << layout;
  EXPECT_NE(kitchenItem.find("'toggle-state': <1>"), std::string::npos) << layout;
  EXPECT_NE(propertiesOf(layout, "Bedroom").find("'toggle-state': <0>"), std::string::npos) << layout;
  // The view holds a slider and no box, so the item must be a plain, enabled one without a toggle.
  // The escaped bytes are the UTF-8 ellipsis.
  const std::string volumeItem = propertiesOf(layout, "Volume\xE2\x80\xA6");
  ASSERT_FALSE(volumeItem.empty()) << layout;
  EXPECT_EQ(volumeItem.find("'enabled': <false>"), std::string::npos) << layout;
  EXPECT_EQ(volumeItem.find("toggle-type"), std::string::npos) << layout;

  // Choosing a speaker clicks its check box: the speaker goes off, and the menu says so.
  ASSERT_TRUE(click(indicator, layout, "Kitchen"));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !recorder->toggled.empty(); }, 20s));
  // Comparing the whole list also shows that one click toggled the box once, not twice.
  EXPECT_EQ(recorder->toggled, std::vector<std::string>{"Kitchen off"});
  EXPECT_TRUE(RunLoop::main().runUntil(
      [&] { return propertiesOf(layout = layoutOf(indicator), "Kitchen").find("'toggle-state': <0>") != std::string::npos; },
      20s))
      << layout;

  // "Volume…" opens a window whose slider moves the master slider and sends its action.
  ASSERT_TRUE(click(indicator, layout, "Volume\xE2\x80\xA6"));
  Value asked = quellora::testing::atspiRequest("find", "quellora", "slider", "master volume");
  // Restricts the search to the frame named "Volume", so that a slider with the same description
  // elsewhere doesn't count as the opened window.
  asked.dictionary()->insert_or_assign("within", foundation::Dictionary{{"role", "frame"}, {"name", "Volume"}});
  const Value shown = atspi.askUntil(asked, [](const Value& a) { return a["found"].boolValue(); });
  ASSERT_TRUE(shown["found"].boolValue()) << "no volume window";
  EXPECT_DOUBLE_EQ(shown["value"].doubleValue(), 50);
  Value set = asked;
  set.dictionary()->insert_or_assign("op", "set");
  set.dictionary()->insert_or_assign("value", 40);
  EXPECT_TRUE(atspi.ask(set).value_or(Value())["done"].boolValue());
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !recorder->moved.empty(); }, 20s));
  // The one value set through accessibility must show up in both places: 40 as the action's only
  // report and 40 as the master slider's own value, which was 50.
  EXPECT_EQ(recorder->moved, std::vector<double>{40});
  EXPECT_DOUBLE_EQ(master->doubleValue(), 40);

  // The master slider moved by the program (the router's rebalancing) moves the window's too.
  foundation::DispatchQueue::main().async([&] { master->setDoubleValue(70); });
  EXPECT_DOUBLE_EQ(atspi.askUntil(asked, [](const Value& a) { return a["value"].doubleValue() == 70; })["value"].doubleValue(), 70);
}

// The item's picture is a template (a black square on a clear field), drawn by a panel as a symbolic
// icon in the panel's own text colour: light on a dark panel, dark on a light one. Its id names
// the program, not the run, and the menu ends with the item that quits, after a separator.
TEST_F(StatusIndicatorsTest, ATemplateImageIsASymbolicIconUnderAStableIdAndQuitComesLast) {
  ASSERT_NO_FATAL_FAILURE(startWatcher());

  auto recorder = std::make_shared<Recorder>();
  auto menu = std::make_shared<Menu>("Status");
  menu->addItemWithTitle("Show Window", "ping:", "")->setTarget(recorder);
  menu->addItem(MenuItem::separatorItem());
  menu->addItemWithTitle("Settings", "ping:", "")->setTarget(recorder);
  // Placed in the middle on purpose: only a menu that moves the quitting item can show it last.
  menu->addItemWithTitle("Quit Test", "terminate:", "");
  menu->addItem(MenuItem::separatorItem());
  menu->addItemWithTitle("Station", "ping:", "")->setTarget(recorder);
  Bitmap bitmap(18, 18);
  // Sets the alpha of pixels 4 to 13 in both directions, a 10 by 10 square in an 18 by 18 picture.
  // Pixel (9, 9) is thus inside it and (1, 1) outside, which the checks on the drawn icon rely on.
  for (int y = 4; y < 14; ++y) {
    for (int x = 4; x < 14; ++x) bitmap.pixel(x, y)[3] = 255;
  }
  auto image = std::make_shared<Image>(bitmap);
  image->setTemplate(true);
  auto item = StatusBar::systemStatusBar()->statusItemWithLength(kVariableStatusItemLength);
  item->setImage(image);
  item->setMenu(menu);

  Application::sharedApplication()->finishLaunching();
  ASSERT_TRUE(gtk::GtkPresenter::isRunning());
  const auto indicator = _watcher->registeredItem();
  ASSERT_FALSE(indicator.first.empty()) << _watcher->output();
  // Reads a string property of the item: a reply of (<'quellora'>,) gives "quellora". A failed
  // call or a value that isn't a string gives an empty one.
  auto property = [&](const char* name) {
    const std::string answer =
        runServing({"gdbus", "call", "--session", "--dest", indicator.first, "--object-path", indicator.second,
                    "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name});
    std::smatch text;
    return std::regex_search(answer, text, std::regex("<'([^']*)'>")) ? std::string(text[1]) : std::string();
  };

  EXPECT_EQ(property("Id"), "quellora") << "an id of this run only";
  const std::string iconName = property("IconName");
  const std::string themePath = property("IconThemePath");
  EXPECT_TRUE(iconName.ends_with("-symbolic")) << iconName;
  ASSERT_FALSE(themePath.empty());
  // A fresh theme whose search path is replaced by the item's own directory, so the icon must be
  // found there and not in the desktop's installed themes.
  GtkIconTheme* theme = gtk_icon_theme_new();
  const gchar* searchPath[] = {themePath.c_str()};
  gtk_icon_theme_set_search_path(theme, searchPath, 1);
  // The forced size makes the result exactly 18 pixels wide and high, without which the pixel
  // positions below would miss their marks.
  GtkIconInfo* icon = gtk_icon_theme_lookup_icon(theme, iconName.c_str(), 18, GTK_ICON_LOOKUP_FORCE_SIZE);
  ASSERT_NE(icon, nullptr) << "no icon " << iconName << " in " << themePath;
  for (const GdkRGBA& text : {GdkRGBA{1, 1, 1, 1}, GdkRGBA{0, 0, 0, 1}}) {
    SCOPED_TRACE(text.red);
    GError* error = nullptr;
    GdkPixbuf* drawn = gtk_icon_info_load_symbolic(icon, &text, nullptr, nullptr, nullptr, nullptr, &error);
    ASSERT_NE(drawn, nullptr) << (error ? error->message : "");
    // The offsets below count four bytes to a pixel, which holds only with an alpha channel.
    ASSERT_TRUE(gdk_pixbuf_get_has_alpha(drawn));
    const int stride = gdk_pixbuf_get_rowstride(drawn);
    const guchar* pixels = gdk_pixbuf_read_pixels(drawn);
    // Rows may be padded, so the row offset uses the stride and not 18 * 4. The middle is row 9,
    // byte 36; the corner is row 1, byte 4.
    const guchar* middle = pixels + 9 * stride + 9 * 4;
    const guchar* corner = pixels + 1 * stride + 1 * 4;
    // Drawn with white text the red byte must be 255, with black text 0. An icon keeping its own
    // colour would fail one of the two rounds.
    EXPECT_EQ(middle[0], static_cast<guchar>(text.red * 255));
    EXPECT_EQ(middle[3], 255);
    EXPECT_EQ(corner[3], 0);
    g_object_unref(drawn);
  }
  g_object_unref(icon);
  g_object_unref(theme);

  // The shown items in order, each by its label or as a separator.
  const std::string layout = layoutOf(indicator);
  std::vector<std::string> shown;
  // Matches the id and properties that open each entry, in the order of the text. The root entry
  // matches too, but without a label or separator type it adds nothing to the list.
  const std::regex child(R"(\(\d+, \{([^}]*)\})");
  for (auto at = std::sregex_iterator(layout.begin(), layout.end(), child); at != std::sregex_iterator(); ++at) {
    const std::string properties = (*at)[1];
    if (properties.find("'visible': <false>") != std::string::npos) continue;
    std::smatch label;
    if (properties.find("'type': <'separator'>") != std::string::npos) shown.push_back("-");
    else if (std::regex_search(properties, label, std::regex("'label': <'([^']*)'>"))) shown.push_back(label[1]);
  }
  // The quitting item has left its place after "Settings" and stands last behind a separator added
  // for it; the two separators of the menu itself stay where they were.
  EXPECT_EQ(shown, (std::vector<std::string>{"Show Window", "-", "Settings", "-", "Station", "-", "Quit Test"})) << layout;
}

}  // namespace
