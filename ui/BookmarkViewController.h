#pragma once
// The bookmark chooser's view: a search field that completes the names of the bundled services
// inline, a confirm button, and a spinner shown once the user confirmed. Confirming turns the
// text into an address (a bookmark's name becomes its address; a bare word gets ".com"; text
// without a scheme gets "http://") and hands it to the delegate; text that forms no address
// beeps and leaves the chooser as it was.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "appkit/Button.h"
#include "appkit/ProgressIndicator.h"
#include "appkit/TextField.h"
#include "appkit/ViewController.h"
#include "foundation/Url.h"
#include "foundation/Value.h"
#include "ui/BookmarkDelegate.h"

namespace quellora {

class BookmarkViewController : public appkit::ViewController, public appkit::TextFieldDelegate {
 public:
  static constexpr const char* kNibName = "BookmarkView";

  // The view loads from its interface file when first asked for; the bookmark list is read now.
  static std::shared_ptr<BookmarkViewController> initWithOpaqueBackground(bool opaqueBackground);
  BookmarkViewController(bool opaqueBackground, foundation::Array bookmarks);  // use the factory

  // The address that confirming `text` opens with `bookmarks` (entries with "name" and "url"):
  // none when the text forms no address.
  static std::optional<foundation::Url> URLForText(std::string_view text, const foundation::Array& bookmarks);
  // The bundle's "bookmarks" list; empty when it is missing or unreadable.
  static foundation::Array bundledBookmarks();

  void navigate(foundation::Object* sender);
  void cancelOperation(foundation::Object* sender);

  // TextFieldDelegate
  void controlTextDidChange(appkit::TextField& field) override;
  std::vector<std::string> controlTextViewCompletions(appkit::TextField& field, appkit::TextView& textView,
                                                      const std::vector<std::string>& words,
                                                      const std::string& partialWord) override;

  void awakeFromNib() override;
  void viewDidAppear() override;

  std::shared_ptr<BookmarkDelegate> delegate() const { return _delegate.lock(); }
  void setDelegate(const std::shared_ptr<BookmarkDelegate>& delegate) { _delegate = delegate; }
  std::shared_ptr<appkit::TextField> searchTextField() const { return _searchTextField.lock(); }
  std::shared_ptr<appkit::Button> navigateButton() const { return _navigateButton.lock(); }
  std::shared_ptr<appkit::ProgressIndicator> progressIndicator() const { return _progressIndicator.lock(); }
  bool opaqueBackground() const { return _opaqueBackground; }

  // Outlets: "searchTextField", "navigateButton", "progressIndicator" (and the view).
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;
  const foundation::ActionTable& actionTable() const override;

 private:
  foundation::Array _bookmarks;
  bool _opaqueBackground;
  std::weak_ptr<BookmarkDelegate> _delegate;
  std::weak_ptr<appkit::TextField> _searchTextField;
  std::weak_ptr<appkit::Button> _navigateButton;
  std::weak_ptr<appkit::ProgressIndicator> _progressIndicator;
};

}  // namespace quellora
