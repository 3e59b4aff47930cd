/*
 * Replaces the browser's context menu with one built from its model at the moment it opens. The
 * command id travels in the item's tag, from menuForModel to the callback that reports the choice.
 */
#include "app/BrowserMenuPresenter.h"

#include "appkit/Application.h"
#include "appkit/Menu.h"
#include "appkit/MenuItem.h"
#include "cef/ContextMenu.h"

namespace quellora {

void BrowserMenuPresenter::install() {
  cef::setContextMenuPresenter([](CefRefPtr<CefBrowser>, CefRefPtr<CefMenuModel> model, int, int,
                                  std::function<void(int commandId, int eventFlags)> chosen) {
    std::shared_ptr<appkit::Menu> menu = menuForModel(*model);
    // When nothing is picked, the callback is not called at all.
    if (std::shared_ptr<appkit::MenuItem> item = appkit::Application::sharedApplication()->chooseMenuItem(*menu)) {
      chosen(static_cast<int>(item->tag()), 0);
    }
  });
}

std::shared_ptr<appkit::Menu> BrowserMenuPresenter::menuForModel(CefMenuModel& model) {
  auto menu = std::make_shared<appkit::Menu>();
  // The browser decides which items work; none of them has an action to validate.
  menu->setAutoenablesItems(false);
  for (int i = 0; i < model.GetCount(); ++i) {
    if (model.GetTypeAt(i) == MENUITEMTYPE_SEPARATOR) {
      // Separators carry no tag, as there is no command to report for them.
      menu->addItem(appkit::MenuItem::separatorItem());
      continue;
    }
    auto item = std::make_shared<appkit::MenuItem>(labelWithoutMnemonic(model.GetLabelAt(i)), "", "");
    item->setTag(model.GetCommandIdAt(i));
    menu->addItem(item);
  }
  return menu;
}

std::string BrowserMenuPresenter::labelWithoutMnemonic(const std::string& label) {
  std::string text;
  for (size_t i = 0; i < label.size(); ++i) {
    // Skips the mark and copies the next character unexamined, so "A&&B" gives "A&B". A lone "&"
    // at the very end is kept.
    if (label[i] == '&' && i + 1 < label.size()) ++i;  // "&&" stands for one "&"
    text += label[i];
  }
  return text;
}

}  // namespace quellora
