#pragma once
// The device-password prompt: the password stored in the keychain for a device (named by its name
// and identifier), or, on a retry or when none is stored, a small application-modal window that
// asks for it and keeps it in the keychain or forgets it, as its checkbox says. Main thread; the
// keychain is read and written beside it.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "appkit/TextField.h"
#include "appkit/Window.h"
#include "appkit/WindowController.h"

namespace appkit {
class Button;
class ImageView;
}  // namespace appkit

namespace quellora {

class CredentialsWindowController : public appkit::WindowController,
                                    public appkit::TextFieldDelegate,
                                    public appkit::WindowDelegate {
 public:
  // The window comes from the interface file "CredentialsWindow" when it is first needed.
  CredentialsWindowController(std::string keychainName, std::string keychainAccount);

  // `done` gets true with password() to use, false when the user cancelled, on the main queue once
  // the keychain has answered: after an OK, once the password is kept (or forgotten) or that failed.
  // `retryCount` 0 (the first demand of a connection) takes a stored password without asking.
  void fetchPasswordWithRetryCount(unsigned retryCount, std::function<void(bool)> done);

  const std::string& keychainName() const { return _keychainName; }
  void setKeychainName(std::string name) { _keychainName = std::move(name); }
  const std::string& keychainAccount() const { return _keychainAccount; }
  void setKeychainAccount(std::string account) { _keychainAccount = std::move(account); }
  const std::optional<std::string>& password() const { return _password; }
  void setPassword(std::optional<std::string> password) { _password = std::move(password); }
  // The window's title and explanation; the interface file's stay when none is set.
  const std::optional<std::string>& title() const { return _title; }
  void setTitle(std::optional<std::string> title) { _title = std::move(title); }
  const std::optional<std::string>& text() const { return _text; }
  void setText(std::optional<std::string> text) { _text = std::move(text); }
  // Runs just before the window is shown.
  const std::function<void()>& willDisplayWindow() const { return _willDisplayWindow; }
  void setWillDisplayWindow(std::function<void()> action) { _willDisplayWindow = std::move(action); }

  // OK and Cancel.
  void accept(foundation::Object* sender);
  void cancel(foundation::Object* sender);

  void controlTextDidChange(appkit::TextField& field) override;
  void windowDidLoad() override;
  // Closing the window any other way than OK answers as Cancel does.
  void windowWillClose(appkit::Window& window) override;

  // Outlets: "imageField", "descriptionField", "passwordLabel", "passwordField",
  // "rememberButton", "okButton", "cancelButton" (and the window controller's).
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;
  const foundation::ActionTable& actionTable() const override;

 private:
  void runPrompt();
  void endPrompt(bool accepted);
  void finish(bool accepted);

  std::shared_ptr<appkit::ImageView> _imageField;
  std::shared_ptr<appkit::TextField> _descriptionField;
  std::shared_ptr<appkit::TextField> _passwordLabel;
  std::shared_ptr<appkit::SecureTextField> _passwordField;
  std::shared_ptr<appkit::Button> _rememberButton;
  std::shared_ptr<appkit::Button> _okButton;
  std::shared_ptr<appkit::Button> _cancelButton;

  std::string _keychainName;
  std::string _keychainAccount;
  std::optional<std::string> _password;
  std::optional<std::string> _title;
  std::optional<std::string> _text;
  std::function<void()> _willDisplayWindow;
  bool _prompting = false;
  bool _accepted = false;
  std::function<void(bool)> _done;  // while a demand is being answered
};

}  // namespace quellora
