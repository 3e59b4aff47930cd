#pragma once
// The application object: one shared instance of the standard class, made on first demand. It
// dispatches events (through its class's replaceable `sendEvent:`), sends actions along the
// responder chain, keeps the windows, the main, Windows and dock menus, the activation policy,
// hide/unhide and launch/terminate notifications, beeps, and runs modal sessions.
//
// Headless answers: alerts, application-modal windows and menu tracking ask the responders a
// test installs; without one, a line on standard error says what was shown and the default
// answer is taken (an alert's first button, a window's default button or else abort, no item).
//
// The whole model (application, windows, views, menus) belongs to the main thread, as the
// platform's does; objects made by it live in shared pointers.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ApplicationClass.h"
#include "Image.h"
#include "NibConnectable.h"
#include "Responder.h"

namespace appkit {

class Alert;
class Menu;
class MenuItem;
class Window;

enum class ApplicationActivationPolicy { Regular = 0, Accessory = 1, Prohibited = 2 };

constexpr long kModalResponseStop = -1000;
constexpr long kModalResponseAbort = -1001;
constexpr long kModalResponseContinue = -1002;
constexpr long kAlertFirstButtonReturn = 1000;
constexpr long kAlertSecondButtonReturn = 1001;
constexpr long kAlertThirdButtonReturn = 1002;

inline const std::string kApplicationDidFinishLaunchingNotification = "NSApplicationDidFinishLaunchingNotification";
inline const std::string kApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";
inline const std::string kApplicationDidHideNotification = "NSApplicationDidHideNotification";
inline const std::string kApplicationDidUnhideNotification = "NSApplicationDidUnhideNotification";
inline const std::string kApplicationDidBecomeActiveNotification = "NSApplicationDidBecomeActiveNotification";

// Optional operations of the application's delegate, with the platform's defaults.
class ApplicationDelegate {
 public:
  virtual void applicationDidFinishLaunching(const std::string& /*notificationName*/) {}
  virtual void applicationWillTerminate(const std::string& /*notificationName*/) {}
  virtual bool applicationShouldHandleReopen(Application&, bool /*hasVisibleWindows*/) { return true; }
  virtual std::shared_ptr<Menu> applicationDockMenu(Application&) { return nullptr; }

 protected:
  ~ApplicationDelegate() = default;
};

class Application : public Responder, public NibConnectable {
 public:
  Application();
  ~Application() override;

  static std::shared_ptr<Application> sharedApplication();

  // The class whose methods this instance runs.
  ApplicationClass& applicationClass() const { return *_class; }

  // Events go through the class's current `sendEvent:`; the standard one is dispatchEvent.
  void sendEvent(const std::shared_ptr<Event>& event);
  // Key equivalents of the main menu first, then the key window; clicks to their window.
  void dispatchEvent(const std::shared_ptr<Event>& event);

  // Through the class's current `terminate:`; the standard one is standardTerminate.
  void terminate(foundation::Object* sender);
  // Posts will-terminate and ends `run`; the process itself is left to the caller.
  void standardTerminate(foundation::Object* sender);
  bool isTerminated() const { return _terminated; }

  // A method added to the class; none when the class has no such method.
  std::optional<foundation::Value> invoke(std::string_view selector, const foundation::Value& argument = {});
  // True for the class's actions and for the methods added to it.
  bool hasMethod(std::string_view selector) const;

  // Launching and the main loop.
  void finishLaunching();
  // finishLaunching, then the main run loop until terminate.
  void run();
  bool isRunning() const { return _running; }
  // What a click on the Dock icon asks (here also the status item's activation and the media
  // player's raise): true when the application should handle it itself.
  bool reopen(bool hasVisibleWindows);
  // The same with whether a window is on the screen now.
  bool reopen() { return reopen(hasVisibleWindows()); }
  // Whether any window is on the screen: ordered in, the application not hidden.
  bool hasVisibleWindows() const;

  std::shared_ptr<foundation::Object> delegate() const { return _delegate.lock(); }
  // Opens the interface file named by the main bundle's "NSMainNibFile" and instantiates it with
  // this application as owner; false with the reason.
  bool loadMainInterfaceFile(std::string* error = nullptr);

  // The delegate hears did-finish-launching and will-terminate as notifications.
  void setDelegate(const std::shared_ptr<foundation::Object>& delegate);

  ApplicationActivationPolicy activationPolicy() const { return _activationPolicy; }
  bool setActivationPolicy(ApplicationActivationPolicy policy);
  void activateIgnoringOtherApps(bool ignoring);
  bool isActive() const { return _active; }
  // Hidden, the windows keep their order but a visible backend shows none of them; activating
  // the application unhides it.
  void hide(foundation::Object* sender);
  void unhide(foundation::Object* sender);
  bool isHidden() const { return _hidden; }

  std::shared_ptr<Menu> mainMenu() const { return _mainMenu; }
  void setMainMenu(const std::shared_ptr<Menu>& menu) { _mainMenu = menu; }
  std::shared_ptr<Menu> windowsMenu() const { return _windowsMenu; }
  void setWindowsMenu(const std::shared_ptr<Menu>& menu);
  // Lists the window in the Windows menu under `title` (once; a second call retitles it).
  void addWindowsItem(const std::shared_ptr<Window>& window, const std::string& title, bool isFilename);
  void removeWindowsItem(const Window& window);
  bool isInWindowsMenu(const Window& window) const;
  // The delegate's dock menu, or none.
  std::shared_ptr<Menu> dockMenu();

  std::vector<std::shared_ptr<Window>> windows() const;
  std::shared_ptr<Window> keyWindow() const { return _keyWindow.lock(); }
  std::shared_ptr<Window> mainWindow() const { return _mainWindow.lock(); }

  // The image set here, else the bundle's icon ("CFBundleIconFile"), else the system's generic
  // application icon.
  std::shared_ptr<Image> applicationIconImage();
  void setApplicationIconImage(std::shared_ptr<Image> image) { _iconImage = std::move(image); }

  // The system beep; counted so tests can see it.
  static void beep();
  static long beepCount();

  // Actions: to `target` when given (it must have the action), otherwise to the first object
  // that has it along the key window's chain, its delegate, the main window's chain and
  // delegate, the application and its delegate.
  bool sendAction(std::string_view action, const std::shared_ptr<foundation::Object>& target,
                  foundation::Object* sender);
  foundation::Object* targetForAction(std::string_view action, foundation::Object* target, foundation::Object* sender);

  // Modal sessions, nested on the main run loop, which keeps serving the main queue.
  long runModalForWindow(const std::shared_ptr<Window>& window);
  void stopModal() { stopModalWithCode(kModalResponseStop); }
  void abortModal() { stopModalWithCode(kModalResponseAbort); }
  void stopModalWithCode(long code);
  std::shared_ptr<Window> modalWindow() const;
  long runModalAlert(const Alert& alert);
  std::shared_ptr<MenuItem> chooseMenuItem(Menu& menu);

  // Scripted answers for tests (see above).
  using AlertResponder = std::function<long(const Alert&)>;
  using ModalWindowResponder = std::function<void(Window&)>;
  using MenuResponder = std::function<std::shared_ptr<MenuItem>(Menu&)>;
  void setAlertResponder(AlertResponder responder) { _alertResponder = std::move(responder); }
  void setModalWindowResponder(ModalWindowResponder responder) { _modalWindowResponder = std::move(responder); }
  void setMenuResponder(MenuResponder responder) { _menuResponder = std::move(responder); }

  const foundation::ActionTable& actionTable() const override;
  // Outlets: "delegate", "mainMenu", "windowsMenu".
  bool setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) override;

 private:
  friend class Window;

  struct ModalSession;

  void registerWindow(const std::shared_ptr<Window>& window);
  void unregisterWindow(const Window& window);
  void answerModalSession(const std::shared_ptr<ModalSession>& session);
  void terminateAction(foundation::Object* sender) { terminate(sender); }

  ApplicationClass* _class;
  std::weak_ptr<foundation::Object> _delegate;
  std::vector<std::uint64_t> _delegateObservers;
  ApplicationActivationPolicy _activationPolicy = ApplicationActivationPolicy::Regular;
  bool _active = false;
  bool _hidden = false;
  bool _running = false;
  bool _terminated = false;
  std::shared_ptr<Menu> _mainMenu;
  std::shared_ptr<Menu> _windowsMenu;
  std::shared_ptr<Image> _iconImage;
  std::vector<std::weak_ptr<Window>> _windows;
  std::weak_ptr<Window> _keyWindow;
  std::weak_ptr<Window> _mainWindow;
  std::vector<std::shared_ptr<ModalSession>> _modalSessions;
  AlertResponder _alertResponder;
  ModalWindowResponder _modalWindowResponder;
  MenuResponder _menuResponder;
};

}  // namespace appkit
