/*
 * Keeps the application's shared state (delegate, menus, windows, activation and modal sessions)
 * and drives its main loop. Events and termination go through implementations held by the
 * application's class object, so behaviour can be replaced at run time; dispatchEvent and
 * standardTerminate are the built-in paths. Actions without a target are resolved along the key
 * window, the main window, the application and its delegate. Modal windows, alerts and menus are
 * answered by an installed responder or, without one, by a headless default that reports its
 * choice on standard error.
 */
#include "Application.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>

#include "Alert.h"
#include "Button.h"
#include "InterfaceFile.h"
#include "Menu.h"
#include "View.h"
#include "gtk/GtkPresenter.h"
#include "Window.h"
#include "foundation/Bundle.h"
#include "foundation/DispatchQueue.h"
#include "foundation/NotificationCenter.h"
#include "foundation/RunLoop.h"

namespace appkit {

namespace {

// Atomic, so beeps can be counted from several threads without a lock.
std::atomic<long> gBeepCount{0};

// Standard error takes one line per headless answer.
std::string oneLine(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// Depth first, in subview order: a matching button wins over anything nested in it or following
// it. A disabled or hidden button is passed over, but its own subviews are still searched.
std::shared_ptr<Button> findDefaultButton(View& view) {
  for (const auto& subview : view.subviews()) {
    if (auto button = std::dynamic_pointer_cast<Button>(subview)) {
      if (button->keyEquivalent() == "\r" && button->isEnabled() && !button->isHidden()) return button;
    }
    if (auto found = findDefaultButton(*subview)) return found;
  }
  return nullptr;
}

}  // namespace

// One running runModalForWindow call. An empty response means the session is still running;
// setting it is what lets the call return.
struct Application::ModalSession {
  std::shared_ptr<Window> window;
  std::optional<long> response;
};

Application::Application() : _class(&ApplicationClass::standard()) {}

// The notification center outlives any single observer, so the delegate's registrations are
// withdrawn here by token.
Application::~Application() {
  for (auto token : _delegateObservers) foundation::NotificationCenter::defaultCenter().removeObserver(token);
}

std::shared_ptr<Application> Application::sharedApplication() {
  return foundation::SharedInstance<Application>::get();
}

// Built once, on first use, on top of the responder's table, so inherited actions stay reachable.
const foundation::ActionTable& Application::actionTable() const {
  static const foundation::ActionTable table(Responder::actionTable(), {
      {"terminate:", &Application::terminateAction},
      {"hide:", &Application::hide},
      {"unhide:", &Application::unhide},
  });
  return table;
}

bool Application::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "delegate") {
    setDelegate(value);
    return true;
  }
  if (name == "mainMenu") return assignOutlet<Menu>(_mainMenu, value);
  if (name == "windowsMenu") return assignOutlet<Menu>(_windowsMenu, value);
  return false;
}

// Null events stop here; dispatchEvent dereferences its event without checking.
void Application::sendEvent(const std::shared_ptr<Event>& event) {
  if (!event) return;
  // Copied: a replacement installed while an event is dispatched takes effect with the next.
  const ApplicationClass::SendEvent implementation = _class->sendEventImplementation();
  implementation(*this, event);
}

void Application::dispatchEvent(const std::shared_ptr<Event>& event) {
  // Recorded before any handler runs, so code that asks for the current modifiers during dispatch
  // sees those of this event.
  Event::setCurrentModifierFlags(event->modifierFlags());
  switch (event->type()) {
    case Event::Type::KeyDown: {
      // A key press is offered to the window's key equivalents, then to the main menu, and only
      // then to the first responder as typing. The first taker ends the dispatch, so a shortcut
      // never also arrives as text. Without a window of its own, the event goes to the key window.
      auto window = event->window() ? event->window() : keyWindow();
      if (window && window->performKeyEquivalent(*event)) return;
      if (_mainMenu && _mainMenu->performKeyEquivalent(*event)) return;
      if (window) window->firstResponder()->keyDown(*event);
      break;
    }
    case Event::Type::KeyUp:
      if (auto window = event->window() ? event->window() : keyWindow()) window->sendEvent(*event);
      break;
    case Event::Type::LeftMouseDown:
    case Event::Type::LeftMouseUp:
      // Unlike key events, a mouse event has no fallback to the key window: without a window it is
      // dropped.
      if (auto window = event->window()) window->sendEvent(*event);
      break;
    case Event::Type::SystemDefined:
      break;
  }
}

void Application::terminate(foundation::Object* sender) {
  const ApplicationClass::Terminate implementation = _class->terminateImplementation();
  implementation(*this, sender);
}

// Runs its body once. The flag is set before the notification is posted, so an observer that
// terminates again returns at once instead of posting a second time. The main loop is stopped only
// when run() is active.
void Application::standardTerminate(foundation::Object*) {
  if (_terminated) return;
  _terminated = true;
  foundation::NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification, shared_from_this());
  if (_running) foundation::RunLoop::main().stop();
}

// Looks only in the class object's methods, whereas hasMethod also counts the action table. A
// selector known only as an action therefore yields nullopt here, though hasMethod answers true.
std::optional<foundation::Value> Application::invoke(std::string_view selector, const foundation::Value& argument) {
  const ApplicationClass::Method* method = _class->method(selector);
  if (!method) return std::nullopt;
  return (*method)(*this, argument);
}

bool Application::hasMethod(std::string_view selector) const {
  return respondsToSelector(selector) || _class->method(selector) != nullptr;
}

void Application::finishLaunching() {
  // Windows are shown from here on when there is a display to show them on.
  gtk::GtkPresenter::startIfDisplayed();
  // Posted after the presenter has had its chance to start, so windows that observers open in
  // response can already be shown.
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidFinishLaunchingNotification, shared_from_this());
}

// _running is set before launching finishes, so a terminate from a launch observer also stops the
// run loop, and the while condition then skips it. If the run loop returns true without
// termination it is entered again; false ends the application's loop.
void Application::run() {
  _running = true;
  finishLaunching();
  while (!_terminated) {
    if (!foundation::RunLoop::main().run()) break;
  }
  _running = false;
}

// True, also the answer without a delegate, leaves the reopening to the caller's standard
// handling.
bool Application::reopen(bool hasVisibleWindows) {
  if (auto delegate = std::dynamic_pointer_cast<ApplicationDelegate>(this->delegate())) {
    return delegate->applicationShouldHandleReopen(*this, hasVisibleWindows);
  }
  return true;
}

bool Application::hasVisibleWindows() const {
  if (_hidden) return false;
  for (const auto& window : windows()) {
    if (window->isVisible() && !window->isMiniaturized()) return true;
  }
  return false;
}

// The old delegate's observers go first, so a replaced delegate hears nothing more and setting the
// same one twice does not deliver twice. Null just detaches.
void Application::setDelegate(const std::shared_ptr<foundation::Object>& delegate) {
  auto& center = foundation::NotificationCenter::defaultCenter();
  for (auto token : _delegateObservers) center.removeObserver(token);
  _delegateObservers.clear();
  _delegate = delegate;
  if (!delegate) return;
  // The observers hold the delegate weakly, so registration does not keep it alive. A delegate
  // that is gone, or is not an ApplicationDelegate, is silently skipped.
  std::weak_ptr<foundation::Object> weakDelegate = delegate;
  auto forward = [weakDelegate](void (ApplicationDelegate::*operation)(const std::string&)) {
    return [weakDelegate, operation](const foundation::Notification& notification) {
      if (auto target = std::dynamic_pointer_cast<ApplicationDelegate>(weakDelegate.lock())) {
        ((*target).*operation)(notification.name);
      }
    };
  };
  _delegateObservers.push_back(center.addObserver(kApplicationDidFinishLaunchingNotification, this,
                                                  forward(&ApplicationDelegate::applicationDidFinishLaunching)));
  _delegateObservers.push_back(center.addObserver(kApplicationWillTerminateNotification, this,
                                                  forward(&ApplicationDelegate::applicationWillTerminate)));
}

bool Application::setActivationPolicy(ApplicationActivationPolicy policy) {
  _activationPolicy = policy;
  return true;
}

void Application::activateIgnoringOtherApps(bool) {
  if (_activationPolicy == ApplicationActivationPolicy::Prohibited) return;
  // A hidden application shows its windows again when it is brought forward.
  unhide(nullptr);
  // The notification marks a change, so activating an already active application posts nothing.
  // hide() clears _active, so after hiding, activation posts the unhide notification and then this
  // one.
  const bool wasActive = _active;
  _active = true;
  if (!wasActive) foundation::NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification, shared_from_this());
}

// Only flags change here and the windows keep their own visibility; hasVisibleWindows checks
// _hidden first for that reason.
void Application::hide(foundation::Object*) {
  if (_hidden) return;
  _hidden = true;
  _active = false;
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidHideNotification, shared_from_this());
}

void Application::unhide(foundation::Object*) {
  if (!_hidden) return;
  _hidden = false;
  foundation::NotificationCenter::defaultCenter().post(kApplicationDidUnhideNotification, shared_from_this());
}

void Application::setWindowsMenu(const std::shared_ptr<Menu>& menu) { _windowsMenu = menu; }

// The represented object identifies a window's item, so a window has at most one: adding it as
// "Untitled" and later as "Notes" leaves a single item titled "Notes". The menu is created when
// first needed.
void Application::addWindowsItem(const std::shared_ptr<Window>& window, const std::string& title, bool) {
  if (!window || window->isExcludedFromWindowsMenu()) return;
  if (!_windowsMenu) _windowsMenu = std::make_shared<Menu>("Window");
  for (const auto& item : _windowsMenu->items()) {
    if (item->representedObject() == window) {
      item->setTitle(title);
      return;
    }
  }
  auto item = std::make_shared<MenuItem>(title, "makeKeyAndOrderFront:", "");
  item->setTarget(window);
  item->setRepresentedObject(window);
  _windowsMenu->addItem(item);
}

void Application::removeWindowsItem(const Window& window) {
  if (!_windowsMenu) return;
  for (const auto& item : _windowsMenu->items()) {
    if (item->representedObject().get() == &window) {
      _windowsMenu->removeItem(item);
      // Leaves at once, since the removal may change the list being walked; addWindowsItem keeps
      // one item per window, so there is nothing more to find.
      return;
    }
  }
}

bool Application::isInWindowsMenu(const Window& window) const {
  if (!_windowsMenu) return false;
  for (const auto& item : _windowsMenu->items()) {
    if (item->representedObject().get() == &window) return true;
  }
  return false;
}

std::shared_ptr<Image> Application::applicationIconImage() {
  if (_iconImage) return _iconImage;
  if (const std::string* file = foundation::Bundle::main().objectForInfoDictionaryKey("CFBundleIconFile").string()) {
    std::string name = *file;
    // Image names carry no extension: "App.icns" becomes "App". A name of just ".icns" is five
    // characters long and stays as it is, so the result is never empty through trimming.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".icns") == 0) name.resize(name.size() - 5);
    _iconImage = Image::imageNamed(name);
  }
  if (!_iconImage) _iconImage = Image::systemImageNamed(kImageNameApplicationIcon);
  return _iconImage;
}

bool Application::loadMainInterfaceFile(std::string* error) {
  const std::string* name = foundation::Bundle::main().objectForInfoDictionaryKey("NSMainNibFile").string();
  if (!name) {
    if (error) *error = "the main bundle names no main interface file (NSMainNibFile)";
    return false;
  }
  auto file = InterfaceFile::named(*name, error);
  return file && file->instantiateWithOwner(shared_from_this(), error);
}

std::shared_ptr<Menu> Application::dockMenu() {
  if (auto delegate = std::dynamic_pointer_cast<ApplicationDelegate>(this->delegate())) {
    return delegate->applicationDockMenu(*this);
  }
  return nullptr;
}

// Windows are held weakly, so registering one does not keep it alive; a repeated registration is
// ignored.
void Application::registerWindow(const std::shared_ptr<Window>& window) {
  for (const auto& entry : _windows) {
    if (entry.lock() == window) return;
  }
  _windows.push_back(window);
}

void Application::unregisterWindow(const Window& window) {
  auto end = std::remove_if(_windows.begin(), _windows.end(), [&](const std::weak_ptr<Window>& entry) {
    auto live = entry.lock();
    // Entries whose window is already gone are swept out along with the one asked for.
    return !live || live.get() == &window;
  });
  _windows.erase(end, _windows.end());
  removeWindowsItem(window);
  if (_keyWindow.lock().get() == &window) _keyWindow.reset();
  if (_mainWindow.lock().get() == &window) _mainWindow.reset();
}

// The result holds strong references in registration order, so callers can close or unregister
// windows while iterating over it.
std::vector<std::shared_ptr<Window>> Application::windows() const {
  std::vector<std::shared_ptr<Window>> live;
  for (const auto& entry : _windows) {
    if (auto window = entry.lock()) live.push_back(window);
  }
  return live;
}

void Application::beep() { ++gBeepCount; }

long Application::beepCount() { return gBeepCount.load(); }

foundation::Object* Application::targetForAction(std::string_view action, foundation::Object* target,
                                                 foundation::Object*) {
  if (action.empty()) return nullptr;
  // An explicit target is final: if it does not respond, the action goes nowhere rather than on to
  // the chain.
  if (target) return target->respondsToSelector(action) ? target : nullptr;
  auto askWindow = [&](const std::shared_ptr<Window>& window) -> foundation::Object* {
    if (!window) return nullptr;
    if (auto* found = window->firstResponder()->targetInChainForAction(action)) return found;
    if (auto delegate = window->delegate(); delegate && delegate->respondsToSelector(action)) return delegate.get();
    return nullptr;
  };
  auto key = keyWindow();
  if (auto* found = askWindow(key)) return found;
  auto main = mainWindow();
  // When one window is both key and main, it is asked only once.
  if (main != key) {
    if (auto* found = askWindow(main)) return found;
  }
  if (respondsToSelector(action)) return this;
  if (auto delegate = this->delegate(); delegate && delegate->respondsToSelector(action)) return delegate.get();
  return nullptr;
}

bool Application::sendAction(std::string_view action, const std::shared_ptr<foundation::Object>& target,
                             foundation::Object* sender) {
  foundation::Object* receiver = targetForAction(action, target.get(), sender);
  if (!receiver) return false;
  // Held while the action runs, in case it drops the last other reference.
  auto keepAlive = receiver->weak_from_this().lock();
  return receiver->performAction(action, sender);
}

// Sessions nest: a modal window opened from another's handler is pushed on top, and its call must
// return before the outer one can. A null window or a call off the main thread answers abort
// without starting a session.
long Application::runModalForWindow(const std::shared_ptr<Window>& window) {
  if (!window) return kModalResponseAbort;
  if (!foundation::RunLoop::isMainThread()) {
    std::fprintf(stderr, "modal session for window \"%s\" refused: not on the main thread\n", window->title().c_str());
    return kModalResponseAbort;
  }
  auto session = std::make_shared<ModalSession>();
  session->window = window;
  _modalSessions.push_back(session);
  window->makeKeyAndOrderFront(nullptr);
  std::weak_ptr<ModalSession> weakSession = session;
  // Queued rather than called directly, so the answer is given from inside the loop below. If the
  // session has ended by then, the weak reference or the response check makes this a no-op.
  foundation::DispatchQueue::main().async([weakSession] {
    if (auto live = weakSession.lock(); live && !live->response) {
      Application::sharedApplication()->answerModalSession(live);
    }
  });
  // The hour only bounds one pass of the run loop; the session itself has no time limit.
  while (!session->response) {
    foundation::RunLoop::main().runUntil([&] { return session->response.has_value(); }, std::chrono::hours(1));
  }
  _modalSessions.erase(std::remove(_modalSessions.begin(), _modalSessions.end(), session), _modalSessions.end());
  return *session->response;
}

void Application::answerModalSession(const std::shared_ptr<ModalSession>& session) {
  // An installed responder takes over entirely, with no abort afterwards: the session lasts until
  // stopModalWithCode is called, during the responder or later.
  if (_modalWindowResponder) {
    _modalWindowResponder(*session->window);
    return;
  }
  auto content = session->window->contentView();
  auto button = content ? findDefaultButton(*content) : nullptr;
  std::fprintf(stderr, "modal window \"%s\" answered headless: %s\n", oneLine(session->window->title()).c_str(),
               button ? ("\"" + oneLine(button->title()) + "\"").c_str() : "aborted");
  // The click's action may call stopModalWithCode, which fills in this session's response before
  // the check below.
  if (button) button->performClick(nullptr);
  // The default button may not end the session; nothing else will.
  if (!session->response) session->response = kModalResponseAbort;
}

// Reaches only the innermost session, and the first code stays: stopping with 1 and then 2 before
// the loop returns answers 1. Outside a session it does nothing.
void Application::stopModalWithCode(long code) {
  if (_modalSessions.empty()) return;
  auto& innermost = _modalSessions.back();
  if (!innermost->response) innermost->response = code;
}

std::shared_ptr<Window> Application::modalWindow() const {
  return _modalSessions.empty() ? nullptr : _modalSessions.back()->window;
}

long Application::runModalAlert(const Alert& alert) {
  if (_alertResponder) return _alertResponder(alert);
  const auto buttons = alert.buttons();
  // front() relies on buttons() supplying the default "OK" when none was added.
  std::fprintf(stderr, "alert \"%s\" (%s) answered headless: \"%s\"\n", oneLine(alert.messageText()).c_str(),
               oneLine(alert.informativeText()).c_str(), oneLine(buttons.front()->title()).c_str());
  return kAlertFirstButtonReturn;
}

std::shared_ptr<MenuItem> Application::chooseMenuItem(Menu& menu) {
  if (_menuResponder) return _menuResponder(menu);
  std::fprintf(stderr, "menu \"%s\" opened headless: closed without a choice\n", oneLine(menu.title()).c_str());
  return nullptr;
}

}  // namespace appkit
