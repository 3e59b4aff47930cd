/*
 * Tests status items, toolbars, tables, web views, the workspace and custom cells, each through
 * small helper classes that take the delegate, data source, backend or cell role and record what
 * they are told. Three toolbar tests share `ToolbarWindow`, whose slots are 64 wide and 54 high,
 * and check its geometry, its picture and its clicks in turn. The table is loaded from interface
 * JSON, which connects it to its controller before any rows are made. The workspace test starts a
 * real script in another process and therefore has to wait for its output.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "AppKitTestSupport.h"
#include "appkit/DebugRenderer.h"
#include "appkit/InterfaceFile.h"
#include "appkit/Menu.h"
#include "appkit/PopUpButtonCell.h"
#include "appkit/StatusBar.h"
#include "appkit/TableView.h"
#include "appkit/Toolbar.h"
#include "appkit/WebView.h"
#include "appkit/Workspace.h"
#include "foundation/Url.h"

namespace appkit {
namespace {

using testing::AppKitTest;
using testing::RecordingTarget;
using testing::inkedPixels;

class WidgetsTest : public AppKitTest {};

TEST_F(WidgetsTest, StatusItemOpensItsMenuAndLeavesTheBarWhenRemoved) {
  auto bar = StatusBar::systemStatusBar();
  auto item = bar->statusItemWithLength(kSquareStatusItemLength);
  // A square item is as wide as the bar is thick.
  EXPECT_EQ(item->displayedWidth(), StatusBar::kThickness);
  auto menu = std::make_shared<Menu>("Status");
  auto target = std::make_shared<RecordingTarget>();
  menu->addItemWithTitle("Play", "playPause:", "")->setTarget(target);
  item->setMenu(menu);
  // Picks the first item whenever a menu opens, so the click below runs through to the target.
  Application::sharedApplication()->setMenuResponder([](Menu& m) { return m.itemAtIndex(0); });
  EXPECT_TRUE(item->performClick());
  EXPECT_EQ(target->calls.size(), 1u);
  ASSERT_EQ(bar->items().size(), 1u);
  bar->removeStatusItem(item);
  EXPECT_TRUE(bar->items().empty());
  // The test still holds the item, so it is the removal and not destruction that makes the click
  // fail.
  EXPECT_FALSE(item->performClick());  // no longer in the bar
  EXPECT_EQ(target->calls.size(), 1u);
  // The bar does not keep a dropped item.
  bar->statusItemWithLength(kVariableStatusItemLength);
  // The pointer returned above was a temporary and died with its statement. The empty list shows
  // that the bar does not own its items.
  EXPECT_TRUE(bar->items().empty());
}

// Supplies the toolbar's items and is also their target, so clicks are recorded in the same object
// that made them.
class PanesDelegate : public RecordingTarget, public ToolbarDelegate {
 public:
  std::vector<std::string> panes{"General", "Shortcuts", "Update"};
  // One list answers both questions: each pane may be inserted and each may be selected.
  std::vector<std::string> toolbarAllowedItemIdentifiers(Toolbar&) override { return panes; }
  std::vector<std::string> toolbarSelectableItemIdentifiers(Toolbar&) override { return panes; }
  std::shared_ptr<ToolbarItem> toolbarItemForItemIdentifier(Toolbar&, const std::string& identifier, bool) override {
    auto item = std::make_shared<ToolbarItem>(identifier);
    item->setLabel(identifier);
    item->setAction("next:");
    // `shared_from_this` requires the delegate to be owned by a shared pointer, as it is in these
    // tests.
    item->setTarget(shared_from_this());
    return item;
  }
};

TEST_F(WidgetsTest, ToolbarInsertsDelegateItemsAndSelectsOnClick) {
  auto toolbar = std::make_shared<Toolbar>("PreferencesToolbar");
  auto delegate = std::make_shared<PanesDelegate>();
  toolbar->setDelegate(delegate);
  EXPECT_TRUE(toolbar->items().empty());  // no default items
  toolbar->insertItemWithItemIdentifier("General", 0);
  toolbar->insertItemWithItemIdentifier("Update", 1);
  // Inserting at 1 pushes "Update" to index 2, so the order becomes General, Shortcuts, Update.
  toolbar->insertItemWithItemIdentifier("Shortcuts", 1);
  // Index 3 would be a valid end position, so only the identifier can be the reason for refusal.
  // The next call has a known identifier but an index past the end.
  toolbar->insertItemWithItemIdentifier("NotAPane", 3);  // not allowed
  toolbar->insertItemWithItemIdentifier("General", 9);   // out of range
  ASSERT_EQ(toolbar->items().size(), 3u);
  EXPECT_EQ(toolbar->items()[1]->itemIdentifier(), "Shortcuts");
  // A click does two things: it selects the item and sends its action once, with the item as
  // sender.
  EXPECT_TRUE(toolbar->clickItemAtIndex(2));
  EXPECT_EQ(toolbar->selectedItemIdentifier(), "Update");
  ASSERT_EQ(delegate->calls.size(), 1u);
  EXPECT_EQ(delegate->calls[0].sender, toolbar->items()[2].get());
  toolbar->setSelectedItemIdentifier("NotAPane");
  // An identifier without an item leaves the selection as it was instead of clearing it.
  EXPECT_EQ(toolbar->selectedItemIdentifier(), "Update");
}

// Makes a 32 x 32 opaque image of one colour, so its pixels can be compared exactly after drawing.
std::shared_ptr<Image> solidImage(std::uint8_t r, std::uint8_t g, std::uint8_t b) {
  Bitmap bitmap(32, 32);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      std::uint8_t* p = bitmap.pixel(x, y);
      p[0] = r, p[1] = g, p[2] = b, p[3] = 255;
    }
  }
  return std::make_shared<Image>(bitmap);
}

// A preferences-like window: a 320 x 240 content under the title bar and a three-item toolbar.
struct ToolbarWindow {
  // `delegate` has its own initializer and so exists before this body uses it. The delegate must
  // be set before the inserts, because the toolbar asks it for each item, and the images can only
  // be set once the items are there.
  ToolbarWindow() {
    window = Window::create(Rect(100, 100, 320, 240), kWindowStyleMaskTitled | kWindowStyleMaskClosable);
    toolbar = std::make_shared<Toolbar>("PreferencesToolbar");
    toolbar->setDisplayMode(ToolbarDisplayMode::IconAndLabel);
    toolbar->setDelegate(delegate);
    for (long index = 0; index < 3; ++index) toolbar->insertItemWithItemIdentifier(delegate->panes[static_cast<size_t>(index)], index);
    toolbar->items()[0]->setImage(solidImage(255, 0, 0));
    toolbar->items()[1]->setImage(solidImage(0, 255, 0));
    toolbar->items()[2]->setImage(solidImage(0, 0, 255));
    window->setToolbar(toolbar);
    // Selecting in code sends no action: the click test later counts exactly one call after its
    // first click.
    toolbar->setSelectedItemIdentifier("General");
  }
  std::shared_ptr<PanesDelegate> delegate = std::make_shared<PanesDelegate>();
  std::shared_ptr<Window> window;
  std::shared_ptr<Toolbar> toolbar;
};

TEST_F(WidgetsTest, ToolbarItemsSitInSlotsUnderTheTitleBar) {
  ToolbarWindow shown;
  // Content, title bar and toolbar are stacked: 240 + 22 + 54 = 316.
  const double height = 240 + Window::kTitleBarHeight + Window::kToolbarHeight;
  EXPECT_EQ(shown.window->frame().height(), height);
  EXPECT_EQ(shown.window->toolbarItemRect(0), Rect(0, 240, 64, 54));
  // Slots are laid side by side from the left, so index 2 starts at 2 * 64 = 128. Their y of 240
  // is the top of the content.
  EXPECT_EQ(shown.window->toolbarItemRect(2), Rect(128, 240, 64, 54));
  // An index without an item gives an empty rectangle, below zero as well as past the end.
  EXPECT_TRUE(shown.window->toolbarItemRect(3).isEmpty());
  EXPECT_TRUE(shown.window->toolbarItemRect(-1).isEmpty());
  shown.window->setToolbar(nullptr);
  // With the toolbar gone, an index that was valid before has no slot either.
  EXPECT_TRUE(shown.window->toolbarItemRect(0).isEmpty());
}

TEST_F(WidgetsTest, ToolbarPictureShowsEachImageAboveItsLabelAndMarksTheSelectedItem) {
  ToolbarWindow shown;
  const Bitmap picture = DebugRenderer::renderWindow(*shown.window);
  ASSERT_EQ(picture.height(), 316);
  EXPECT_TRUE(DebugRenderer::writePNG(picture, ::testing::TempDir() + "/toolbar.png"));
  // Pixel rows run top down: the strip is rows 22..76, the images rows 26..58, centred in their slots.
  const struct {
    // The middle of each slot: 32, 32 + 64 = 96 and 96 + 64 = 160.
    int x;
    std::uint8_t r, g, b;
  } images[] = {{32, 255, 0, 0}, {96, 0, 255, 0}, {160, 0, 0, 255}};
  for (const auto& image : images) {
    // One row just inside the image's top, one in the middle and one just inside its bottom, which
    // pins down its place as well as its colour.
    for (const int y : {27, 42, 57}) {
      const auto* p = picture.pixel(image.x, y);
      EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{image.r, image.g, image.b})) << image.x << "," << y;
    }
    // Beside the image, inside the slot: no image colour.
    const auto* beside = picture.pixel(image.x - 20, 42);
    // A point 20 left of the centre is beyond the image's half width of 16 but within the slot's
    // half width of 32.
    EXPECT_EQ(beside[0], beside[2]) << "grey beside the image at " << image.x;
  }
  // The labels are inked under the images, each within its own slot.
  const std::uint8_t plate[3] = {picture.pixel(6, 30)[0], picture.pixel(6, 30)[1], picture.pixel(6, 30)[2]};
  // Column 70 is 6 into the second slot, as column 6 is in the first. Both are left of their
  // images, so they show the bare selected and unselected backgrounds.
  const std::uint8_t strip[3] = {picture.pixel(70, 30)[0], picture.pixel(70, 30)[1], picture.pixel(70, 30)[2]};
  // Each label is counted against its own background: the selected slot's is the darker plate. The
  // rows start at 58, where the images end.
  EXPECT_GT(inkedPixels(picture, 10, 58, 54, 72, plate), 10) << "General";
  EXPECT_GT(inkedPixels(picture, 66, 58, 126, 72, strip), 10) << "Shortcuts";
  // The selected item sits on a darker plate than the others.
  EXPECT_LT(plate[0] + 10, strip[0]);
  // The third slot ends at 3 * 64 = 192, so nothing should be drawn from 200 on.
  EXPECT_EQ(inkedPixels(picture, 200, 25, 320, 75, strip), 0) << "nothing right of the last item";

  shown.toolbar->setSelectedItemIdentifier("Update");
  const Bitmap moved = DebugRenderer::renderWindow(*shown.window);
  // The two colours change places: the first slot takes the plain strip colour and the third,
  // sampled at 128 + 6, gets the plate.
  EXPECT_EQ(moved.pixel(6, 30)[0], strip[0]);
  EXPECT_EQ(moved.pixel(134, 30)[0], plate[0]);
}

TEST_F(WidgetsTest, AClickInAToolbarSlotSelectsItsItemAndSendsItsAction) {
  ToolbarWindow shown;
  auto app = Application::sharedApplication();
  // Press and release are separate events with their own points, so a drag between two places can
  // be tried too.
  auto click = [&](Point down, Point up) {
    app->sendEvent(Event::mouseEvent(Event::Type::LeftMouseDown, down, 0, shown.window));
    app->sendEvent(Event::mouseEvent(Event::Type::LeftMouseUp, up, 0, shown.window));
  };
  // Window coordinates, y upwards: the strip is y 240..294.
  click(Point{96, 260}, Point{100, 280});
  // Both points lie in the second slot, x 64..128, and need not be the same for a click to count.
  EXPECT_EQ(shown.toolbar->selectedItemIdentifier(), "Shortcuts");
  ASSERT_EQ(shown.delegate->calls.size(), 1u);
  EXPECT_EQ(shown.delegate->calls[0].sender, shown.toolbar->items()[1].get());

  // Pressed on one item and let go on another or outside: nothing happens.
  const struct {
    // In order: from the second slot to the third, from the third down into the content, both
    // points right of the last slot, and from the content up into the first slot.
    Point down, up;
  } cancelled[] = {{{96, 260}, {160, 260}}, {{160, 260}, {160, 200}}, {{200, 260}, {200, 260}}, {{30, 200}, {30, 260}}};
  for (const auto& c : cancelled) {
    click(c.down, c.up);
    // The selection stays on the item from the first click; a cancelled click does not clear it.
    EXPECT_EQ(shown.toolbar->selectedItemIdentifier(), "Shortcuts") << c.down.x << "," << c.down.y;
  }
  EXPECT_EQ(shown.delegate->calls.size(), 1u);

  // The points lie close to opposite corners of the third slot, 128..192 by 240..294, so nearly
  // the whole slot is shown to react.
  click(Point{130, 241}, Point{191, 293});
  EXPECT_EQ(shown.toolbar->selectedItemIdentifier(), "Update");
  EXPECT_EQ(shown.delegate->calls.size(), 2u);
}

// The shortcuts pane's shape: rows from the data source, a "Description" prototype column and a
// plain view column, no selection.
class ShortcutsController : public foundation::Object, public TableViewDataSource, public TableViewDelegate, public NibConnectable {
 public:
  // The number of rows is the length of this list, and a row's index is its position in it.
  std::vector<std::string> descriptions{"Play/Pause", "Next Song", "Previous Song"};
  std::shared_ptr<TableView> table;
  long numberOfRowsInTableView(TableView&) override { return static_cast<long>(descriptions.size()); }
  std::shared_ptr<View> tableViewViewForTableColumnRow(TableView& tableView, TableColumn* column, long row) override {
    if (column->identifier() == "Description") {
      // The table makes the cell from the prototype registered under this identifier. The cast
      // gives null for no view or one of another class, and the text is then skipped.
      auto cell = std::dynamic_pointer_cast<TableCellView>(tableView.makeViewWithIdentifier("Description", shared_from_this()));
      if (cell && cell->textField()) cell->textField()->setStringValue(descriptions[static_cast<size_t>(row)]);
      return cell;
    }
    // Columns other than "Description" have no prototype here and get a fresh empty view per row.
    return std::make_shared<View>();
  }
  // Refuses each change of selection, which is why `selectRow` fails in the test below.
  bool selectionShouldChangeInTableView(TableView&) override { return false; }
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override {
    // The name is compared first, so an unknown outlet returns false and `table` stays untouched.
    return name == "table" && assignOutlet<TableView>(table, value);
  }
};

TEST_F(WidgetsTest, TableFromAnInterfaceFileMakesCellsFromItsPrototype) {
  // "$owner" stands for the object passed to `instantiateWithOwner`. The connections run both
  // ways: the owner gets the table as an outlet, and the table gets the owner as data source and
  // delegate.
  const char* json = R"({
    "objects": [{"class": "NSTableView", "id": "table", "frame": [0, 0, 300, 100],
      "usesAlternatingRowBackgroundColors": true,
      "columns": [{"identifier": "Description", "width": 180}, {"identifier": "Shortcut", "width": 120}],
      "cellPrototypes": {"Description": {"class": "NSTableCellView",
                                         "textField": {"class": "NSTextField", "label": true, "frame": [2, 2, 176, 17]}}}}],
    "connections": [{"outlet": "table", "source": "$owner", "destination": "table"},
                    {"outlet": "dataSource", "source": "table", "destination": "$owner"},
                    {"outlet": "delegate", "source": "table", "destination": "$owner"}]})";
  std::string error;
  auto file = InterfaceFile::fromJson(json, "KeyboardPreferences.json", &error);
  ASSERT_NE(file, nullptr) << error;
  auto controller = std::make_shared<ShortcutsController>();
  ASSERT_TRUE(file->instantiateWithOwner(controller, &error)) << error;
  ASSERT_NE(controller->table, nullptr);
  // Rows are asked for from the data source, so this comes after the connections are made.
  controller->table->reloadData();
  ASSERT_EQ(controller->table->numberOfRows(), 3);
  auto first = std::dynamic_pointer_cast<TableCellView>(controller->table->viewAtColumnRow(0, 0));
  auto second = std::dynamic_pointer_cast<TableCellView>(controller->table->viewAtColumnRow(0, 1));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);  // each row has its own copy
  EXPECT_EQ(first->textField()->stringValue(), "Play/Pause");
  EXPECT_EQ(second->textField()->stringValue(), "Next Song");
  EXPECT_EQ(first->identifier(), "Description");
  // Rows are 24 high and counted from the top, while y grows upwards: 100 - 24 = 76 for row 0.
  EXPECT_EQ(first->frame(), Rect(0, 76, 180, 24));  // the first row at the top
  // Column 1 starts where the first one ends, at 180. Row 2 is at 100 - 3 * 24 = 28.
  EXPECT_EQ(controller->table->viewAtColumnRow(1, 2)->frame(), Rect(180, 28, 120, 24));
  EXPECT_FALSE(controller->table->selectRow(1));
  EXPECT_EQ(controller->table->selectedRow(), -1);
  // Reloading replaces the cells rather than piling them up.
  controller->table->reloadData();
  // Three rows times two columns make 6 cell views; leftovers of the first load would make it 12.
  EXPECT_EQ(controller->table->subviews().size(), 6u);

  // A broken prototype is refused at load time.
  const char* broken = R"({"objects": [{"class": "NSTableView", "cellPrototypes": {"Description": {"class": "NSTableCellView", "texfield": {}}}}]})";
  auto brokenFile = InterfaceFile::fromJson(broken, "Broken.json", &error);
  // The text is well-formed JSON, so `fromJson` still returns a file. The misspelt key is found
  // when the objects are made, and the error names it.
  EXPECT_FALSE(brokenFile->instantiateWithOwner(controller, &error));
  EXPECT_NE(error.find("unknown key \"texfield\""), std::string::npos) << error;
}

// Plays both delegate roles and writes into one list, so the order of policy questions and load
// results can be compared.
class NewsDelegate : public foundation::Object, public WebFrameLoadDelegate, public WebPolicyDelegate {
 public:
  std::vector<std::string> events;
  bool allow = true;
  void webViewDidReceiveTitleForFrame(WebView&, const std::string& title, WebFrame& frame) override {
    events.push_back("title " + title + (frame.isMainFrame() ? " (main)" : ""));
  }
  void webViewDidFailProvisionalLoadWithErrorForFrame(WebView&, const foundation::Error& error, WebFrame&) override {
    events.push_back("failed " + std::to_string(error.code));
  }
  void webViewDecidePolicyForNavigationAction(WebView&, const foundation::Dictionary&, const std::string& url, WebFrame&,
                                              const std::shared_ptr<WebPolicyDecisionListener>& listener) override {
    events.push_back("policy " + url);
    // The decision is given through the listener and not as a return value: `use` lets the load go
    // on, `ignore` drops it.
    if (allow) {
      listener->use();
    } else {
      listener->ignore();
    }
  }
};

// Takes the place of a page renderer: it notes what it is asked to load and fetches nothing.
class RecordingBackend : public WebViewBackend {
 public:
  std::vector<std::string> loads;
  void loadURL(WebFrame& frame, const std::string& url) override {
    loads.push_back(url);
    // Reports a title from within the load call, so the title event directly follows the policy
    // event of the same request.
    frame.webView()->didReceiveTitle("News", frame);
  }
  void loadHTMLString(WebFrame&, const std::string& html, const std::string&) override { loads.push_back(html); }
};

TEST_F(WidgetsTest, WebViewAsksThePolicyBeforeLoadingARequest) {
  auto webView = std::make_shared<WebView>(Rect(0, 0, 400, 300));
  auto delegate = std::make_shared<NewsDelegate>();
  webView->setFrameLoadDelegate(delegate);
  webView->setPolicyDelegate(delegate);
  // Without a page renderer, an allowed load fails as an unsupported URL.
  webView->mainFrame()->loadRequest("http://127.0.0.1:8765/news");
  // The policy is asked even though nothing can load; the failure comes only after it was allowed.
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"policy http://127.0.0.1:8765/news", "failed -1002"}));

  auto backend = std::make_shared<RecordingBackend>();
  webView->setBackend(backend);
  delegate->events.clear();
  webView->mainFrame()->loadRequest("http://127.0.0.1:8765/news");
  // The next request is still put to the delegate but must not reach the backend.
  delegate->allow = false;
  webView->mainFrame()->loadRequest("http://example.invalid/elsewhere");
  webView->mainFrame()->loadHTMLString("<p>No news today</p>", "");  // no policy question
  EXPECT_EQ(delegate->events, (std::vector<std::string>{"policy http://127.0.0.1:8765/news", "title News (main)",
                                                        "policy http://example.invalid/elsewhere"}));
  // The refused address is missing, and the HTML string arrives although the policy is still set
  // to refuse, because it is never asked about it.
  EXPECT_EQ(backend->loads, (std::vector<std::string>{"http://127.0.0.1:8765/news", "<p>No news today</p>"}));
  // Detached delegates hear nothing more.
  webView->setFrameLoadDelegate(nullptr);
  webView->setPolicyDelegate(nullptr);
  delegate->events.clear();
  webView->mainFrame()->loadRequest("http://127.0.0.1:8765/again");
  EXPECT_TRUE(delegate->events.empty());
}

TEST_F(WidgetsTest, WorkspaceHandsURLsAndFilesToTheOpener) {
  // The process number keeps test runs that overlap from sharing a folder.
  const auto folder = std::filesystem::temp_directory_path() / ("appkit-workspace-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto script = folder / "opener";
  const auto record = folder / "opened";
  // The script appends its first argument to the record file as one line. The temporary stream is
  // closed at the end of the statement, before the script is started.
  std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
  // A newly written file is not executable, so the owner gets that permission before the first
  // open.
  std::filesystem::permissions(script, std::filesystem::perms::owner_all);
  ::setenv("QUELLORA_OPENER", script.c_str(), 1);
  auto& workspace = Workspace::sharedWorkspace();
  EXPECT_TRUE(workspace.openURL("https://example.invalid/help"));
  EXPECT_FALSE(workspace.openURL("--version"));  // not a URL: never handed on
  const auto logFile = folder / "Quellora.log";
  std::ofstream(logFile) << "log";
  // The record checked below contains the folder that holds the file, not the file's own path.
  EXPECT_TRUE(workspace.activateFileViewerSelectingURLs({foundation::Url::fileUrl(logFile.string()).absoluteString()}));
  // Only file URLs can be shown in a file viewer, and an empty list has nothing to show, so both
  // calls return false.
  EXPECT_FALSE(workspace.activateFileViewerSelectingURLs({"https://example.invalid/"}));
  EXPECT_FALSE(workspace.activateFileViewerSelectingURLs({}));
  // The opener runs on its own; wait (generously) for both lines.
  std::string text;
  // Waits at most 200 * 25 ms = 5 s and stops early once two lines are there. Until the script has
  // created the record, opening it fails and the text stays empty.
  for (int i = 0; i < 200; ++i) {
    std::ifstream in(record);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (std::count(text.begin(), text.end(), '\n') >= 2) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  ::unsetenv("QUELLORA_OPENER");
  // The newline in the search text makes sure that the argument ended there and nothing was added
  // to it.
  EXPECT_NE(text.find("https://example.invalid/help\n"), std::string::npos) << text;
  EXPECT_NE(text.find(folder.string() + "\n"), std::string::npos) << text;
  std::filesystem::remove_all(folder);

  // An identifier that was not registered gives an empty result; the one registered below gives
  // back its URL unchanged.
  EXPECT_FALSE(workspace.URLForApplicationWithBundleIdentifier("com.google.Chrome"));
  workspace.registerApplication("com.example.Browser", "file:///opt/Browser.app/");
  EXPECT_EQ(workspace.URLForApplicationWithBundleIdentifier("com.example.Browser"), "file:///opt/Browser.app/");
}

// The pop-up cell subclass's shape: its image follows a centred title.
class AligningPopUpCell : public PopUpButtonCell {
 public:
  Rect lastImageFrame;
  // A fixed title area, 160 wide from x 20; only the vertical extent comes from the bounds.
  Rect titleRectForBounds(Rect bounds) const override { return Rect(20, bounds.minY(), 160, bounds.height()); }
  void drawImageWithFrame(Rect frame, View& view) override {
    // The image is moved only if there is one and the title is centred. Otherwise the given frame
    // is used as it is.
    if (image() && alignment() == TextAlignment::Center) {
      const Rect title = titleRectForBounds(frame);
      // Finds where the centred text begins, then goes left by the image's width and a gap of 10.
      frame.origin.x = title.minX() + (title.width() - titleWidth()) * 0.5 - imageWidth() - 10;
    }
    // Records the frame after the move, the same one that the superclass draws with.
    lastImageFrame = frame;
    PopUpButtonCell::drawImageWithFrame(frame, view);
  }
};

TEST_F(WidgetsTest, CustomCellsChangeHowAControlDraws) {
  auto window = makeWindow("Cells", Rect(0, 0, 240, 60));
  auto button = std::make_shared<Button>(Rect(20, 10, 200, 30));
  auto cell = std::make_shared<AligningPopUpCell>();
  // The cell goes in first, so the title, alignment and image set on the button afterwards end up
  // in it.
  button->setCell(cell);
  button->setTitle("Kitchen");
  button->setAlignment(TextAlignment::Center);
  button->setImage(std::make_shared<Image>(Bitmap(16, 16)));
  window->contentView()->addSubview(button);
  // The picture is not needed: rendering makes the cell draw, which fills `lastImageFrame`.
  DebugRenderer::renderWindow(*window);
  EXPECT_EQ(button->cell(), cell);
  EXPECT_EQ(cell->title(), "Kitchen");
  // With a title 60 wide, for example, the text would begin at 20 + (160 - 60) / 2 = 70 and the 16
  // wide image at 70 - 16 - 10 = 44.
  EXPECT_NEAR(cell->lastImageFrame.minX(), 20 + (160 - cell->titleWidth()) / 2 - 16 - 10, 1e-9);
}

}  // namespace
}  // namespace appkit
