/*
 * Fills the shortcuts table from rows built once. awakeFromNib makes one recorder view per command
 * and keeps it in _rows; the row count and the cells are answered from that vector, so row n
 * always belongs to the n-th command. Each recorder carries its command as represented object,
 * which is where the description cell finds its text.
 */
#include "ui/KeyboardPreferencesViewController.h"

#include "app/CommandCenter.h"
#include "appkit/Color.h"
#include "ui/KeyboardShortcutSystem.h"

namespace quellora {

std::shared_ptr<KeyboardPreferencesViewController> KeyboardPreferencesViewController::create() {
  return std::shared_ptr<KeyboardPreferencesViewController>(new KeyboardPreferencesViewController);
}

KeyboardPreferencesViewController::~KeyboardPreferencesViewController() {
  // A recorder handed to the table may outlive this controller, so its key is cleared here and not
  // left to the recorder's own end.
  for (const auto& row : _rows) row->setUserDefaultsKey(std::nullopt);
}

bool KeyboardPreferencesViewController::setOutlet(std::string_view name,
                                                  const std::shared_ptr<foundation::Object>& value) {
  if (name == "tableView") return assignOutlet<appkit::TableView>(_tableView, value);
  return appkit::ViewController::setOutlet(name, value);
}

void KeyboardPreferencesViewController::awakeFromNib() {
  // Every cell made from the file's prototype wakes its owner again; the rows are made once.
  if (_rowsBuilt) return;
  _rowsBuilt = true;
  const std::vector<appkit::Color> colours = appkit::Color::alternatingContentBackgroundColors();
  std::size_t index = 0;
  for (const auto& command : CommandCenter::sharedCenter()->commandArray()) {
    auto recorder = std::make_shared<ZVShortcutView>(appkit::Rect());
    recorder->setStyle(hotkeys::ShortcutRecorderView::Style::Flat);
    recorder->setRepresentedObject(command);
    recorder->setUserDefaultsKey(KeyboardShortcutSystem::userDefaultsKeyForCommand(*command));
    // The index wraps at the number of colours: with two, rows 0, 1, 2 get colours 0, 1, 0.
    recorder->buttonCell()->setBackgroundColor(colours[index]);
    _rows.push_back(recorder);
    index = (index + 1) % colours.size();
  }
}

void KeyboardPreferencesViewController::viewDidLoad() {
  // The rows were built without telling the table, so it is made to count them again.
  if (auto table = tableView()) table->reloadData();
}

long KeyboardPreferencesViewController::numberOfRowsInTableView(appkit::TableView&) {
  return static_cast<long>(_rows.size());
}

std::shared_ptr<appkit::View> KeyboardPreferencesViewController::tableViewViewForTableColumnRow(
    appkit::TableView& tableView, appkit::TableColumn* column, long row) {
  if (row < 0 || row >= static_cast<long>(_rows.size())) return nullptr;
  const auto& recorder = _rows[static_cast<std::size_t>(row)];
  if (column && column->identifier() == kDescriptionColumn) {
    auto cell = std::dynamic_pointer_cast<appkit::TableCellView>(
        tableView.makeViewWithIdentifier(kDescriptionColumn, shared_from_this()));
    auto command = std::dynamic_pointer_cast<Command>(recorder->representedObject());
    if (cell && cell->textField() && command) cell->textField()->setStringValue(command->description());
    return cell;
  }
  // Any other column, or none, gets the stored recorder itself, not a new view.
  return recorder;
}

bool KeyboardPreferencesViewController::selectionShouldChangeInTableView(appkit::TableView&) { return false; }

}  // namespace quellora
