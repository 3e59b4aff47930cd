/*
 * Runs a window that shows one preference pane at a time, chosen from its toolbar. create builds
 * the window and toolbar, addPane then registers panes, and showWindow brings up the remembered
 * one. A toolbar click goes through selectPane to showPaneWithIdentifier, which swaps the views,
 * resizes the window and stores the choice. The toolbar calls back into this object for its items,
 * which are looked up in the same pane list.
 */
#include "ui/ZVPreferencesWindowController.h"

#include "app/ZVLocalized.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "foundation/UserDefaults.h"

namespace quellora {

std::shared_ptr<ZVPreferencesWindowController> ZVPreferencesWindowController::create() {
  std::shared_ptr<ZVPreferencesWindowController> controller(new ZVPreferencesWindowController);
  // init calls shared_from_this, which works only once a shared_ptr owns the object, so it can't
  // run in the constructor. Being virtual, it would not reach a subclass from there either.
  controller->init();
  return controller;
}

const foundation::ActionTable& ZVPreferencesWindowController::actionTable() const {
  // The table is built once, on first use, on top of the base class's table. The name must match
  // the action set in toolbarItemForItemIdentifier, or clicks on the items find no method.
  static const foundation::ActionTable table(appkit::WindowController::actionTable(), {
      {"selectPane:", &ZVPreferencesWindowController::selectPane},
  });
  return table;
}

void ZVPreferencesWindowController::init() {
  auto window = appkit::Window::create(appkit::Rect(appkit::Point{0, 0}, kInitialContentSize),
                                       appkit::kWindowStyleMaskTitled | appkit::kWindowStyleMaskClosable,
                                       appkit::BackingStoreType::Buffered, true);
  setWindow(window);
  window->setDelegate(shared_from_this());
  window->setParentWindow(appkit::Application::sharedApplication()->mainWindow());
  window->center();

  auto toolbar = std::make_shared<appkit::Toolbar>(kToolbarIdentifier);
  toolbar->setDisplayMode(appkit::ToolbarDisplayMode::IconAndLabel);
  toolbar->setAllowsUserCustomization(false);
  toolbar->setAutosavesConfiguration(false);
  toolbar->setDelegate(shared_from_this());
  window->setToolbar(toolbar);
  // A toolbar shows the toolbar button again; this window has none.
  if (auto toolbarButton = window->standardWindowButton(appkit::WindowButton::ToolbarButton)) {
    toolbarButton->setHidden(true);
  }
}

void ZVPreferencesWindowController::addPane(const std::shared_ptr<ZVPreferencePane>& pane) {
  if (!pane) return;
  // The pane must be in the list before its toolbar item is inserted, because the toolbar asks
  // toolbarItemForItemIdentifier for the item, and that looks the pane up here.
  _panes.push_back(pane);
  auto toolbar = window()->toolbar();
  // The current item count as index appends the item, which keeps the toolbar in the order of
  // _panes.
  toolbar->insertItemWithItemIdentifier(pane->identifier(), static_cast<long>(toolbar->items().size()));
}

void ZVPreferencesWindowController::showWindow(foundation::Object* sender) {
  // Choosing the pane first lets the window appear with its content and size already set.
  showPaneWithIdentifier(foundation::UserDefaults::standardUserDefaults()->stringForKey(kLastViewedKey).value_or(""));
  appkit::WindowController::showWindow(sender);
}

std::shared_ptr<ZVPreferencePane> ZVPreferencesWindowController::paneWithIdentifier(const std::string& identifier) const {
  for (const auto& pane : _panes) {
    if (pane->identifier() == identifier) return pane;
  }
  return nullptr;
}

void ZVPreferencesWindowController::showPaneWithIdentifier(const std::string& identifier) {
  std::shared_ptr<ZVPreferencePane> pane = paneWithIdentifier(identifier);
  if (!pane && !_panes.empty()) pane = _panes.front();
  if (!pane) return;
  // A pane whose interface cannot be loaded leaves the window as it is (the reason is logged).
  std::shared_ptr<appkit::View> view = pane->view();
  if (!view) return;
  auto window = this->window();

  if (_currentPane) {
    // Edits are committed while the old pane's view is still in the window. Showing the current
    // pane again takes the same path: commit, remove, add back.
    if (_currentPane->implementsCommitEditing()) _currentPane->commitEditing();
    if (auto shown = _currentPane->view()) shown->removeFromSuperview();
  }

  const appkit::Rect present = window->frame();
  // The pane's view decides the content size; the conversion adds the room the window's own frame
  // needs.
  appkit::Rect frame = window->frameRectForContentRect(view->frame());
  frame.origin = present.origin;
  // The origin is the bottom left corner, so growing must lower it to hold the top edge. At y 300
  // and height 260, a new height of 360 gives y = 300 - 100 = 200, and the top stays at 560.
  frame.origin.y -= frame.height() - present.height();
  window->setFrame(frame, true, true);

  window->toolbar()->setSelectedItemIdentifier(pane->identifier());
  window->setTitle(ZVLocalized::stringWithKey(pane->title()));

  _currentPane = pane;
  window->contentView()->addSubview(view);
  // This follows addSubview so that the Tab key order takes in the new pane's controls.
  window->recalculateKeyViewLoop();
  // The shown pane's own identifier is stored, not the argument, so after a fallback to the first
  // pane that one is remembered.
  foundation::UserDefaults::standardUserDefaults()->setObject(pane->identifier(), kLastViewedKey);
}

void ZVPreferencesWindowController::selectPane(foundation::Object* sender) {
  // A sender that is not a toolbar item is ignored.
  if (auto* item = dynamic_cast<appkit::ToolbarItem*>(sender)) showPaneWithIdentifier(item->itemIdentifier());
}

void ZVPreferencesWindowController::windowWillClose(appkit::Window&) {
  // Closing does not go through showPaneWithIdentifier, so the open pane's edits are committed
  // here. The pane stays current.
  if (_currentPane && _currentPane->implementsCommitEditing()) _currentPane->commitEditing();
}

std::vector<std::string> ZVPreferencesWindowController::toolbarAllowedItemIdentifiers(appkit::Toolbar&) {
  std::vector<std::string> identifiers;
  for (const auto& pane : _panes) identifiers.push_back(pane->identifier());
  return identifiers;
}

// Every pane's item must be selectable for setSelectedItemIdentifier to highlight it.
std::vector<std::string> ZVPreferencesWindowController::toolbarSelectableItemIdentifiers(appkit::Toolbar& toolbar) {
  return toolbarAllowedItemIdentifiers(toolbar);
}

// The toolbar starts out empty because addPane inserts the items one by one.
std::vector<std::string> ZVPreferencesWindowController::toolbarDefaultItemIdentifiers(appkit::Toolbar&) { return {}; }

std::shared_ptr<appkit::ToolbarItem> ZVPreferencesWindowController::toolbarItemForItemIdentifier(
    appkit::Toolbar&, const std::string& identifier, bool) {
  // An identifier that matches no pane still gets an item, but one without label, image or action.
  auto item = std::make_shared<appkit::ToolbarItem>(identifier);
  if (auto pane = paneWithIdentifier(identifier)) {
    item->setLabel(ZVLocalized::stringWithKey(pane->title()));
    item->setImage(pane->image());
    item->setTarget(shared_from_this());
    item->setAction("selectPane:");
  }
  return item;
}

}  // namespace quellora
