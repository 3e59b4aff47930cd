/*
 * Answers a request for a device password from the keychain or, failing that, from a modal prompt.
 * A fetch reads the keychain first, and its answer either finishes the request or runs the prompt,
 * which blocks until the modal session ends. The button actions and the window's closing don't
 * call the requester themselves: they record the outcome in `_accepted` and `_password` and end
 * the session, and runPrompt then acts on it. `_prompting` marks the span in which an outcome may
 * still be recorded, so the first one wins.
 */
#include "ui/CredentialsWindowController.h"

#include <utility>

#include "app/BundleIcon.h"
#include "app/ZVLocalized.h"
#include "appkit/Application.h"
#include "appkit/Button.h"
#include "appkit/ImageView.h"
#include "keychain/Keychain.h"

namespace quellora {

CredentialsWindowController::CredentialsWindowController(std::string keychainName, std::string keychainAccount)
    : appkit::WindowController("CredentialsWindow"),
      _keychainName(std::move(keychainName)),
      _keychainAccount(std::move(keychainAccount)) {}

const foundation::ActionTable& CredentialsWindowController::actionTable() const {
  static const foundation::ActionTable table(appkit::WindowController::actionTable(), {
      {"accept:", &CredentialsWindowController::accept},
      {"cancel:", &CredentialsWindowController::cancel},
  });
  return table;
}

bool CredentialsWindowController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "imageField") return assignOutlet<appkit::ImageView>(_imageField, value);
  if (name == "descriptionField") return assignOutlet<appkit::TextField>(_descriptionField, value);
  if (name == "passwordLabel") return assignOutlet<appkit::TextField>(_passwordLabel, value);
  if (name == "passwordField") return assignOutlet<appkit::SecureTextField>(_passwordField, value);
  if (name == "rememberButton") return assignOutlet<appkit::Button>(_rememberButton, value);
  if (name == "okButton") return assignOutlet<appkit::Button>(_okButton, value);
  if (name == "cancelButton") return assignOutlet<appkit::Button>(_cancelButton, value);
  return appkit::WindowController::setOutlet(name, value);
}

void CredentialsWindowController::fetchPasswordWithRetryCount(unsigned retryCount, std::function<void(bool)> done) {
  _done = std::move(done);
  // The callback holds a strong reference, so the controller outlives the keychain read even if
  // its owner lets go meanwhile.
  auto self = std::static_pointer_cast<CredentialsWindowController>(shared_from_this());
  keychain::Keychain::passwordForService(_keychainName, _keychainAccount,
                                         [self, retryCount](std::optional<std::string> stored) {
                                           self->_password = std::move(stored);
                                           // With count 0 a stored "abc" finishes at once. Count 0
                                           // with nothing stored, or count 1 with "abc", prompts;
                                           // in the latter case `_password` keeps "abc" while the
                                           // window loads, which ticks the checkbox.
                                           if (retryCount == 0 && self->_password) {
                                             self->finish(true);
                                           } else {
                                             self->runPrompt();
                                           }
                                         });
}

void CredentialsWindowController::runPrompt() {
  // Runs before window() is asked for, so a title or text set here is in place when windowDidLoad
  // reads it on the first load.
  if (_willDisplayWindow) _willDisplayWindow();
  auto prompt = window();
  if (!prompt) {
    _password.reset();
    finish(false);
    return;
  }
  prompt->center();
  // Must be set before the session starts: endPrompt does nothing while it is false, so the
  // buttons could not end the session.
  _prompting = true;
  _accepted = false;
  appkit::Application::sharedApplication()->runModalForWindow(prompt);
  // Cleared before the close below, so that windowWillClose doesn't take that close for a Cancel.
  _prompting = false;
  prompt->close();  // a session ended from outside leaves it open
  // Only OK (with a password, which it needs) answers yes; every other ending is a Cancel.
  if (!_accepted) {
    // On a retry the stored password may still be here when the session ended without either
    // button; a refusal must not leave it in password().
    _password.reset();
    finish(false);
    return;
  }
  // The speaker hears the password once the keychain holds what the checkbox said (a failure is
  // logged by the keychain), so that its next demand finds it there.
  auto self = std::static_pointer_cast<CredentialsWindowController>(shared_from_this());
  auto answer = [self](bool) { self->finish(true); };
  // `_password` has a value here, since accept fills it before it reports true.
  if (_rememberButton->state() == appkit::kControlStateValueOn) {
    keychain::Keychain::setPassword(*_password, _keychainName, _keychainAccount, answer);
  } else {
    keychain::Keychain::deletePasswordForService(_keychainName, _keychainAccount, answer);
  }
}

void CredentialsWindowController::finish(bool accepted) {
  // `_done` is emptied before the call, so a request is answered at most once and the callback may
  // itself start a new fetch.
  if (auto done = std::exchange(_done, nullptr)) done(accepted);
}

void CredentialsWindowController::windowDidLoad() {
  appkit::WindowController::windowDidLoad();
  if (_title) window()->setTitle(*_title);
  if (_text) _descriptionField->setStringValue(*_text);
  _imageField->setImage(bundleIcon());
  // The interface file's own label and button texts serve as the lookup keys.
  _passwordLabel->setStringValue(ZVLocalized::stringWithKey(_passwordLabel->stringValue()));
  for (const auto& button : {_rememberButton, _cancelButton, _okButton}) {
    button->setTitle(ZVLocalized::stringWithKey(button->title()));
  }
  _passwordField->setDelegate(shared_from_this());
  window()->setDelegate(shared_from_this());
  _okButton->setEnabled(false);
  // What the keychain held when the prompt was asked for (read once: a slow keychain costs one wait).
  if (_password) _rememberButton->setState(appkit::kControlStateValueOn);
}

void CredentialsWindowController::controlTextDidChange(appkit::TextField& field) {
  if (&field == _passwordField.get()) _okButton->setEnabled(!_passwordField->stringValue().empty());
}

// Stores the text before ending the session, because runPrompt reads `_password` as soon as the
// session returns.
void CredentialsWindowController::accept(foundation::Object*) {
  const std::string entered = _passwordField->stringValue();
  if (entered.empty()) {
    // OK is off while the field is empty; nothing else may accept an empty password either.
    appkit::Application::beep();
    return;
  }
  _password = entered;
  endPrompt(true);
}

void CredentialsWindowController::cancel(foundation::Object*) {
  _password.reset();
  endPrompt(false);
}

void CredentialsWindowController::windowWillClose(appkit::Window&) {
  // False when endPrompt or runPrompt closes the window, so an accepted password survives that
  // close.
  if (_prompting) {
    _password.reset();
    endPrompt(false);
  }
}

void CredentialsWindowController::endPrompt(bool accepted) {
  if (!_prompting) return;
  // Cleared first: the close at the end leads back through windowWillClose, which would otherwise
  // erase the password and report a Cancel.
  _prompting = false;
  _accepted = accepted;
  auto application = appkit::Application::sharedApplication();
  if (accepted) {
    application->stopModal();
  } else {
    application->abortModal();
  }
  if (auto shown = window()) shown->close();
}

}  // namespace quellora
