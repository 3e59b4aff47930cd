/*
 * Turns a page's JSON contextmenu report into a menu and carries out the choice. runContextMenu
 * wraps the request as CefContextMenuParams, fills a MenuModel from its type flags, lets the
 * client's handler change that model, then passes it to the one shared presenter with a callback.
 * When a choice comes back, the client's handler is asked first and the built-in command runs only
 * if it declines. Without a presenter no menu is shown, though the client is still consulted.
 */
#include "cef/ContextMenu.h"

#include "cef/BrowserProcess.h"
#include "cef/PageBrowser.h"
#include "cef/PageFrame.h"

namespace cef {

using nlohmann::json;

namespace {

// Built on first use, so a presenter can be set even while other files' statics are being
// initialised. It starts empty, and calling an empty std::function throws, hence the test in
// runContextMenu.
ContextMenuPresenter& presenter() {
  static ContextMenuPresenter shared;
  return shared;
}

class ContextMenuParams : public CefContextMenuParams {
 public:
  // A missing key takes its default. Numbers convert, so an x of 10.7 becomes 10, but text where a
  // number is expected makes value() throw.
  ContextMenuParams(const json& request, std::string pageUrl, std::string frameUrl)
      : _x(request.value("x", 0)), _y(request.value("y", 0)), _link(request.value("link", "")),
        _selection(request.value("selection", "")), _editable(request.value("editable", false)),
        _subframe(request.value("sub", false)), _pageUrl(std::move(pageUrl)), _frameUrl(std::move(frameUrl)) {}

  int GetXCoord() override { return _x; }
  int GetYCoord() override { return _y; }
  // PAGE is set only when nothing more specific was hit, and FRAME is added after that test. An
  // empty spot in a subframe gives PAGE | FRAME; a link in the main frame gives LINK alone.
  int GetTypeFlags() override {
    int flags = CM_TYPEFLAG_NONE;
    if (!_link.empty()) flags |= CM_TYPEFLAG_LINK;
    if (!_selection.empty()) flags |= CM_TYPEFLAG_SELECTION;
    if (_editable) flags |= CM_TYPEFLAG_EDITABLE;
    if (flags == CM_TYPEFLAG_NONE) flags |= CM_TYPEFLAG_PAGE;
    if (_subframe) flags |= CM_TYPEFLAG_FRAME;
    return flags;
  }
  CefString GetLinkUrl() override { return _link; }
  CefString GetPageUrl() override { return _pageUrl; }
  CefString GetFrameUrl() override { return _frameUrl; }
  CefString GetSelectionText() override { return _selection; }
  bool IsEditable() override { return _editable; }

 private:
  int _x, _y;
  std::string _link, _selection;
  bool _editable, _subframe;
  std::string _pageUrl, _frameUrl;
  IMPLEMENT_REFCOUNTING(ContextMenuParams);
};

// The first matching branch wins: selected text in an editable field gets the editing items, not
// the lone Copy. A link alone in the main frame matches no branch, so a menu appears there only if
// the client adds items.
void buildDefaultMenu(MenuModel& model, CefContextMenuParams& params) {
  int flags = params.GetTypeFlags();
  if (flags & CM_TYPEFLAG_EDITABLE) {
    model.AddItem(MENU_ID_UNDO, "&Undo");
    model.AddItem(MENU_ID_REDO, "&Redo");
    model.AddSeparator();
    model.AddItem(MENU_ID_CUT, "Cu&t");
    model.AddItem(MENU_ID_COPY, "&Copy");
    model.AddItem(MENU_ID_PASTE, "&Paste");
    model.AddItem(MENU_ID_DELETE, "&Delete");
    model.AddSeparator();
    model.AddItem(MENU_ID_SELECT_ALL, "Select &All");
  } else if (flags & CM_TYPEFLAG_SELECTION) {
    model.AddItem(MENU_ID_COPY, "&Copy");
  } else if (flags & (CM_TYPEFLAG_PAGE | CM_TYPEFLAG_FRAME)) {
    model.AddItem(MENU_ID_BACK, "&Back");
    model.AddItem(MENU_ID_FORWARD, "&Forward");
    model.AddSeparator();
    model.AddItem(MENU_ID_PRINT, "&Print...");
    model.AddItem(MENU_ID_VIEW_SOURCE, "View s&ource");
  }
}

// What the browser does itself with its own items when the client does not handle them.
void runBuiltInCommand(PageBrowser& browser, PageFrame& frame, int commandId) {
  const char* editCommand = nullptr;
  switch (commandId) {
    case MENU_ID_BACK: browser.GoBack(); return;
    case MENU_ID_FORWARD: browser.GoForward(); return;
    case MENU_ID_RELOAD: browser.Reload(); return;
    case MENU_ID_UNDO: editCommand = "undo"; break;
    case MENU_ID_REDO: editCommand = "redo"; break;
    case MENU_ID_CUT: editCommand = "cut"; break;
    case MENU_ID_COPY: editCommand = "copy"; break;
    case MENU_ID_PASTE: editCommand = "paste"; break;
    case MENU_ID_DELETE: editCommand = "delete"; break;
    case MENU_ID_SELECT_ALL: editCommand = "selectAll"; break;
    default: return;
  }
  // The command name comes from the fixed cases above, so it needs no escaping inside the script.
  frame.ExecuteJavaScript(std::string("document.execCommand(\"") + editCommand + "\")", "", 0);
}

}  // namespace

bool MenuModel::Clear() {
  _items.clear();
  return true;
}

bool MenuModel::AddSeparator() {
  _items.push_back({MENUITEMTYPE_SEPARATOR, -1, {}});
  return true;
}

bool MenuModel::AddItem(int commandId, const CefString& label) {
  _items.push_back({MENUITEMTYPE_COMMAND, commandId, label});
  return true;
}

// Removes the first match only; a command added twice keeps its second entry.
bool MenuModel::Remove(int commandId) {
  int index = GetIndexOf(commandId);
  if (index < 0) return false;
  _items.erase(_items.begin() + index);
  return true;
}

int MenuModel::GetIndexOf(int commandId) {
  for (size_t i = 0; i < _items.size(); ++i) {
    // The type test keeps a search for -1 from finding a separator, which is stored with that id.
    if (_items[i].type == MENUITEMTYPE_COMMAND && _items[i].commandId == commandId) return static_cast<int>(i);
  }
  return -1;
}

int MenuModel::GetCommandIdAt(int index) { return valid(index) ? _items[index].commandId : -1; }
CefString MenuModel::GetLabelAt(int index) { return valid(index) ? _items[index].label : CefString(); }
cef_menu_item_type_t MenuModel::GetTypeAt(int index) { return valid(index) ? _items[index].type : MENUITEMTYPE_NONE; }

void setContextMenuPresenter(ContextMenuPresenter newPresenter) { presenter() = std::move(newPresenter); }

void runContextMenu(CefRefPtr<PageBrowser> browser, CefRefPtr<PageFrame> frame, const json& request) {
  CefRefPtr<CefFrame> mainFrame = browser->GetMainFrame();
  CefRefPtr<CefContextMenuParams> params(
      new ContextMenuParams(request, mainFrame ? mainFrame->GetURL().ToString() : "", frame->GetURL()));
  CefRefPtr<MenuModel> model(new MenuModel());
  buildDefaultMenu(*model, *params);
  CefRefPtr<CefClient> client = browser->GetClient();
  CefRefPtr<CefContextMenuHandler> handler = client ? client->GetContextMenuHandler() : nullptr;
  if (handler) handler->OnBeforeContextMenu(browser.get(), frame.get(), params, model.get());
  // Counted after the client's turn, since the client may have filled an empty model or cleared a
  // full one.
  if (model->GetCount() == 0 || !presenter()) return;
  presenter()(browser.get(), model.get(), params->GetXCoord(), params->GetYCoord(),
              [browser, frame, params, handler](int commandId, int eventFlags) {
                // The choice may arrive long after the menu was shown. The captured references
                // keep the objects alive until then, but the browser may have closed meanwhile.
                if (browser->isClosed()) return;
                if (handler && handler->OnContextMenuCommand(browser.get(), frame.get(), params, commandId, eventFlags)) {
                  return;
                }
                runBuiltInCommand(*browser, *frame, commandId);
              });
}

}  // namespace cef
