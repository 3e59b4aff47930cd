/*
 * Keeps a table's columns and a grid of cell views, which reloadData rebuilds by asking the data
 * source for a row count and the delegate for a cell per column and row. The row count, cell
 * lookup, selection and drawing all read that grid, so changed data shows up only after another
 * reloadData. Both collaborators are held weakly and cast at each use; a missing or unsuitable one
 * gives no rows, empty cells or a selection nobody can refuse.
 */
#include "TableView.h"

#include "Color.h"
#include "GraphicsContext.h"

namespace appkit {

void TableView::addTableColumn(const std::shared_ptr<TableColumn>& column) {
  if (column) _columns.push_back(column);
}

std::shared_ptr<TableColumn> TableView::tableColumnWithIdentifier(const std::string& identifier) const {
  for (const auto& column : _columns) {
    if (column->identifier() == identifier) return column;
  }
  return nullptr;
}

bool TableView::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "dataSource") {
    _dataSource = value;
    return true;
  }
  if (name == "delegate") {
    _delegate = value;
    return true;
  }
  return false;
}

void TableView::registerPrototype(const std::string& identifier, Prototype make) {
  _prototypes[identifier] = std::move(make);
}

std::shared_ptr<View> TableView::makeViewWithIdentifier(const std::string& identifier,
                                                        const std::shared_ptr<foundation::Object>& owner) {
  auto found = _prototypes.find(identifier);
  if (found == _prototypes.end()) return nullptr;
  auto view = found->second(owner);
  if (view) view->setIdentifier(identifier);
  return view;
}

void TableView::reloadData() {
  for (const auto& row : _rows) {
    for (const auto& cell : row) {
      // A cell that has since moved into another view is left where it is.
      if (cell && cell->superview().get() == this) cell->removeFromSuperview();
    }
  }
  _rows.clear();
  auto source = std::dynamic_pointer_cast<TableViewDataSource>(dataSource());
  auto tableDelegate = std::dynamic_pointer_cast<TableViewDelegate>(delegate());
  const long count = source ? std::max(0L, source->numberOfRowsInTableView(*this)) : 0;
  // Rows are measured down from the taller of the bounds and the stacked rows. With bounds 100
  // high and three rows of 24, row 0 sits at y 76 and row 2 at 28; with five rows the top becomes
  // 120 and row 4 sits at 0.
  const double top = std::max(bounds().height(), count * _rowHeight);
  for (long row = 0; row < count; ++row) {
    std::vector<std::shared_ptr<View>> cells;
    double x = 0;
    for (const auto& column : _columns) {
      auto cell = tableDelegate ? tableDelegate->tableViewViewForTableColumnRow(*this, column.get(), row) : nullptr;
      if (cell) {
        // Rows run from the top down.
        cell->setFrame(Rect(x, top - (row + 1) * _rowHeight, column->width(), _rowHeight));
        addSubview(cell);
      }
      // A null cell is stored too, so a position in the row stays equal to the column index.
      cells.push_back(cell);
      x += column->width();
    }
    _rows.push_back(std::move(cells));
  }
  // A selection beyond the new last row is dropped without asking the delegate.
  if (_selectedRow >= count) _selectedRow = -1;
}

std::shared_ptr<View> TableView::viewAtColumnRow(long column, long row) const {
  if (row < 0 || row >= numberOfRows() || column < 0 || column >= static_cast<long>(_columns.size())) return nullptr;
  return _rows[static_cast<size_t>(row)][static_cast<size_t>(column)];
}

bool TableView::selectRow(long row) {
  // -1 clears the selection. Selecting the current row again returns false before the delegate is
  // asked.
  if (row < -1 || row >= numberOfRows() || row == _selectedRow) return false;
  if (auto tableDelegate = std::dynamic_pointer_cast<TableViewDelegate>(delegate())) {
    if (!tableDelegate->selectionShouldChangeInTableView(*this)) return false;
  }
  _selectedRow = row;
  return true;
}

void TableView::drawRect(Rect) {
  auto* context = GraphicsContext::current();
  if (!context) return;
  const auto colours = Color::alternatingContentBackgroundColors();
  // Must be the same top as in reloadData, or the row backgrounds would part from their cells.
  const double top = std::max(bounds().height(), numberOfRows() * _rowHeight);
  for (long row = 0; row < numberOfRows(); ++row) {
    const Color colour = row == _selectedRow ? Color::selectedMenuItemColor()
                         : _alternating      ? colours[static_cast<size_t>(row) % colours.size()]
                                             : Color::white();
    context->setColor(colour);
    context->fillRect(Rect(0, top - (row + 1) * _rowHeight, bounds().width(), _rowHeight));
  }
}

}  // namespace appkit
