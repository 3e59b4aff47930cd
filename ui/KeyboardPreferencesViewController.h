#pragma once
// The Shortcuts pane: a table with one row per registered command, its description beside a
// recorder that shows and stores the command's global shortcut. Rows cannot be selected.

#include <memory>
#include <string>
#include <vector>

#include "appkit/TableView.h"
#include "appkit/ViewController.h"
#include "ui/ZVPreferencePane.h"
#include "ui/ZVShortcutView.h"

namespace quellora {

class KeyboardPreferencesViewController : public appkit::ViewController,
                                          public ZVPreferencePane,
                                          public appkit::TableViewDataSource,
                                          public appkit::TableViewDelegate {
 public:
  static constexpr const char* kIdentifier = "Shortcuts";
  static constexpr const char* kDescriptionColumn = "Description";

  static std::shared_ptr<KeyboardPreferencesViewController> create();
  // No recorder stays tied to a setting.
  ~KeyboardPreferencesViewController() override;

  std::string identifier() const override { return kIdentifier; }
  std::string title() const override { return "Shortcuts"; }
  std::shared_ptr<appkit::Image> image() const override { return appkit::Image::imageNamed("Keyboard"); }
  std::shared_ptr<appkit::View> view() override { return appkit::ViewController::view(); }

  // Builds the rows for the commands registered now.
  void awakeFromNib() override;
  void viewDidLoad() override;

  long numberOfRowsInTableView(appkit::TableView& tableView) override;
  std::shared_ptr<appkit::View> tableViewViewForTableColumnRow(appkit::TableView& tableView, appkit::TableColumn* column,
                                                               long row) override;
  bool selectionShouldChangeInTableView(appkit::TableView& tableView) override;

  const std::vector<std::shared_ptr<ZVShortcutView>>& rows() const { return _rows; }
  std::shared_ptr<appkit::TableView> tableView() const { return _tableView.lock(); }
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;

 private:
  KeyboardPreferencesViewController() : appkit::ViewController("KeyboardPreferences") {}

  std::vector<std::shared_ptr<ZVShortcutView>> _rows;
  std::weak_ptr<appkit::TableView> _tableView;
  bool _rowsBuilt = false;
};

}  // namespace quellora
