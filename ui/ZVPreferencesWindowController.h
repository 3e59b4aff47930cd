#pragma once
// A toolbar-paned preferences window: one toolbar item per pane, in the order the panes were
// added; showing a pane resizes the window to the pane's view with its top edge in place and
// remembers the pane in the user defaults. It knows nothing of particular panes.

#include <memory>
#include <string>
#include <vector>

#include "appkit/Toolbar.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"
#include "ui/ZVPreferencePane.h"

namespace quellora {

class ZVPreferencesWindowController : public appkit::WindowController,
                                      public appkit::WindowDelegate,
                                      public appkit::ToolbarDelegate {
 public:
  static constexpr const char* kLastViewedKey = "ZVPreferences Last Viewed";
  static constexpr const char* kToolbarIdentifier = "PreferencesToolbar";
  static constexpr appkit::Size kInitialContentSize{320, 240};

  static std::shared_ptr<ZVPreferencesWindowController> create();

  void addPane(const std::shared_ptr<ZVPreferencePane>& pane);
  // The remembered pane (or the first), then the window.
  void showWindow(foundation::Object* sender);
  // The pane with that identifier, or the first pane when none has it.
  void showPaneWithIdentifier(const std::string& identifier);
  std::shared_ptr<ZVPreferencePane> paneWithIdentifier(const std::string& identifier) const;
  // The toolbar items' action.
  void selectPane(foundation::Object* sender);

  const std::vector<std::shared_ptr<ZVPreferencePane>>& panes() const { return _panes; }
  const std::shared_ptr<ZVPreferencePane>& currentPane() const { return _currentPane; }

  // WindowDelegate
  void windowWillClose(appkit::Window& window) override;
  // ToolbarDelegate
  std::vector<std::string> toolbarAllowedItemIdentifiers(appkit::Toolbar& toolbar) override;
  std::vector<std::string> toolbarSelectableItemIdentifiers(appkit::Toolbar& toolbar) override;
  std::vector<std::string> toolbarDefaultItemIdentifiers(appkit::Toolbar& toolbar) override;
  std::shared_ptr<appkit::ToolbarItem> toolbarItemForItemIdentifier(appkit::Toolbar& toolbar,
                                                                    const std::string& identifier,
                                                                    bool willBeInsertedIntoToolbar) override;

  const foundation::ActionTable& actionTable() const override;

 protected:
  ZVPreferencesWindowController() = default;
  // Builds the window and its empty toolbar; subclasses add their panes after it.
  virtual void init();

 private:
  std::vector<std::shared_ptr<ZVPreferencePane>> _panes;
  std::shared_ptr<ZVPreferencePane> _currentPane;
};

}  // namespace quellora
