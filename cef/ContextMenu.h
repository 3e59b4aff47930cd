#pragma once
// The context menu a page asks for: built by the layer with the browser's own items, handed to the
// client's OnBeforeContextMenu, shown by whoever presents menus for the application, and its
// choice given to OnContextMenuCommand (then, when the client leaves it, run by the layer).

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cef/CefClient.h"

namespace cef {

class PageBrowser;
class PageFrame;

class MenuModel : public CefMenuModel {
 public:
  bool Clear() override;
  int GetCount() override { return static_cast<int>(_items.size()); }
  bool AddSeparator() override;
  bool AddItem(int commandId, const CefString& label) override;
  bool Remove(int commandId) override;
  int GetIndexOf(int commandId) override;
  int GetCommandIdAt(int index) override;
  CefString GetLabelAt(int index) override;
  cef_menu_item_type_t GetTypeAt(int index) override;

 private:
  struct Item {
    cef_menu_item_type_t type;
    int commandId;
    CefString label;
  };
  bool valid(int index) const { return index >= 0 && index < static_cast<int>(_items.size()); }
  std::vector<Item> _items;
  IMPLEMENT_REFCOUNTING(MenuModel);
};

// Shows `model` at (x, y) of the browser's view and calls `chosen` with the picked command (not at
// all when the menu is dismissed). Set by the application's window system.
using ContextMenuPresenter = std::function<void(CefRefPtr<CefBrowser> browser, CefRefPtr<CefMenuModel> model, int x,
                                                int y, std::function<void(int commandId, int eventFlags)> chosen)>;
void setContextMenuPresenter(ContextMenuPresenter presenter);

// A page's "contextmenu" report (see PageScript.h) for `frame` of `browser`.
void runContextMenu(CefRefPtr<PageBrowser> browser, CefRefPtr<PageFrame> frame, const nlohmann::json& request);

}  // namespace cef
