/*
 * Fills and runs a toolbar by asking its delegate which identifiers are allowed, default or
 * selectable, and for the items themselves. Setting a delegate appends its default items through
 * the same checked insertion that callers use. Clicks update the selection and then send the
 * item's action through the application.
 */
#include "Toolbar.h"

#include <algorithm>

#include "Application.h"

namespace appkit {

namespace {

bool listed(const std::vector<std::string>& identifiers, const std::string& identifier) {
  return std::find(identifiers.begin(), identifiers.end(), identifier) != identifiers.end();
}

}  // namespace

void Toolbar::setDelegate(const std::shared_ptr<foundation::Object>& delegate) {
  // Stored before the loop, because each insertion looks the delegate up again.
  _delegate = delegate;
  auto toolbarDelegate = std::dynamic_pointer_cast<ToolbarDelegate>(delegate);
  if (!toolbarDelegate) return;
  for (const auto& identifier : toolbarDelegate->toolbarDefaultItemIdentifiers(*this)) {
    // The size is read afresh each time, so a refused identifier leaves no gap.
    insertItemWithItemIdentifier(identifier, static_cast<long>(_items.size()));
  }
}

void Toolbar::insertItemWithItemIdentifier(const std::string& identifier, long index) {
  // An index equal to the size is valid and appends.
  if (index < 0 || index > static_cast<long>(_items.size())) return;
  auto toolbarDelegate = std::dynamic_pointer_cast<ToolbarDelegate>(delegate());
  if (!toolbarDelegate || !listed(toolbarDelegate->toolbarAllowedItemIdentifiers(*this), identifier)) return;
  auto item = toolbarDelegate->toolbarItemForItemIdentifier(*this, identifier, true);
  if (!item) return;
  _items.insert(_items.begin() + index, item);
}

void Toolbar::removeItemAtIndex(long index) {
  if (index < 0 || index >= static_cast<long>(_items.size())) return;
  _items.erase(_items.begin() + index);
}

void Toolbar::setSelectedItemIdentifier(const std::string& identifier) {
  auto toolbarDelegate = std::dynamic_pointer_cast<ToolbarDelegate>(delegate());
  if (!toolbarDelegate || !listed(toolbarDelegate->toolbarSelectableItemIdentifiers(*this), identifier)) return;
  _selectedItemIdentifier = identifier;
}

bool Toolbar::clickItemAtIndex(long index) {
  if (index < 0 || index >= static_cast<long>(_items.size())) return false;
  // This copy keeps the item alive if its action removes it from the toolbar.
  auto item = _items[static_cast<size_t>(index)];
  setSelectedItemIdentifier(item->itemIdentifier());
  // False means no action was sent; the selection may have changed all the same.
  if (item->action().empty()) return false;
  return Application::sharedApplication()->sendAction(item->action(), item->target(), item.get());
}

}  // namespace appkit
