#pragma once
// A view-based table: columns, rows whose cell views the delegate makes (often from a prototype
// registered under an identifier), and a selection the delegate may forbid.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NibConnectable.h"
#include "TextField.h"
#include "View.h"

namespace appkit {

class TableView;

class TableColumn : public foundation::Object {
 public:
  explicit TableColumn(std::string identifier, double width = 100) : _identifier(std::move(identifier)), _width(width) {}
  const std::string& identifier() const { return _identifier; }
  double width() const { return _width; }
  void setWidth(double width) { _width = width; }
  const std::string& title() const { return _title; }
  void setTitle(std::string title) { _title = std::move(title); }

 private:
  std::string _identifier;
  double _width;
  std::string _title;
};

// A cell view with the text field most cells show.
class TableCellView : public View, public NibConnectable {
 public:
  using View::View;
  std::shared_ptr<TextField> textField() const { return _textField.lock(); }
  void setTextField(const std::shared_ptr<TextField>& field) { _textField = field; }
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override {
    if (name == "textField") return assignOutlet<TextField>(_textField, value);
    return false;
  }

 private:
  std::weak_ptr<TextField> _textField;
};

class TableViewDataSource {
 public:
  virtual long numberOfRowsInTableView(TableView&) { return 0; }

 protected:
  ~TableViewDataSource() = default;
};

class TableViewDelegate {
 public:
  virtual std::shared_ptr<View> tableViewViewForTableColumnRow(TableView&, TableColumn*, long /*row*/) { return nullptr; }
  virtual bool selectionShouldChangeInTableView(TableView&) { return true; }

 protected:
  ~TableViewDelegate() = default;
};

class TableView : public View, public NibConnectable {
 public:
  static constexpr double kDefaultRowHeight = 24;

  using View::View;

  void addTableColumn(const std::shared_ptr<TableColumn>& column);
  const std::vector<std::shared_ptr<TableColumn>>& tableColumns() const { return _columns; }
  std::shared_ptr<TableColumn> tableColumnWithIdentifier(const std::string& identifier) const;

  std::shared_ptr<foundation::Object> dataSource() const { return _dataSource.lock(); }
  void setDataSource(const std::shared_ptr<foundation::Object>& source) { _dataSource = source; }
  std::shared_ptr<foundation::Object> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<foundation::Object>& delegate) { _delegate = delegate; }
  // Outlets: "dataSource", "delegate".
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;

  double rowHeight() const { return _rowHeight; }
  void setRowHeight(double height) { _rowHeight = height; }
  bool usesAlternatingRowBackgroundColors() const { return _alternating; }
  void setUsesAlternatingRowBackgroundColors(bool uses) { _alternating = uses; }

  // Prototypes: `make(owner)` builds a fresh cell view each time one is asked for.
  using Prototype = std::function<std::shared_ptr<View>(const std::shared_ptr<foundation::Object>& owner)>;
  void registerPrototype(const std::string& identifier, Prototype make);
  // A new view from the prototype registered under `identifier` (its identifier set to it), or
  // null when there is none.
  std::shared_ptr<View> makeViewWithIdentifier(const std::string& identifier,
                                               const std::shared_ptr<foundation::Object>& owner);

  // Asks the data source for the rows and the delegate for every cell, and lays them out.
  void reloadData();
  long numberOfRows() const { return static_cast<long>(_rows.size()); }
  std::shared_ptr<View> viewAtColumnRow(long column, long row) const;

  long selectedRow() const { return _selectedRow; }
  // The delegate may refuse any change of selection.
  bool selectRow(long row);

  void drawRect(Rect dirtyRect) override;

 private:
  std::vector<std::shared_ptr<TableColumn>> _columns;
  std::weak_ptr<foundation::Object> _dataSource;
  std::weak_ptr<foundation::Object> _delegate;
  double _rowHeight = kDefaultRowHeight;
  bool _alternating = false;
  std::map<std::string, Prototype> _prototypes;
  std::vector<std::vector<std::shared_ptr<View>>> _rows;
  long _selectedRow = -1;
};

}  // namespace appkit
