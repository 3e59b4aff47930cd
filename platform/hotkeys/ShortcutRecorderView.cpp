/*
 * Runs a two-state control: idle, its title shows the shortcut or an invitation to record;
 * recording, key presses are read as the new shortcut. A mouse click switches the state, and
 * losing first responder status ends recording. Changes made here go through setShortcutValue,
 * which updates the title and writes the default; changes made elsewhere arrive through the
 * defaults observer and only update what is shown.
 */
#include "ShortcutRecorderView.h"

#include "appkit/Application.h"
#include "appkit/Window.h"

namespace hotkeys {

namespace {

constexpr const char* kRecordTitle = "Record Shortcut";
constexpr const char* kTypeTitle = "Type Shortcut";
constexpr std::uint16_t kKeyCodeBackspace = 51;
constexpr std::uint16_t kKeyCodeForwardDelete = 117;

bool hasNoCommandKeys(const appkit::Event& event) {
  return (event.modifierFlags() & (appkit::kEventModifierFlagControl | appkit::kEventModifierFlagOption |
                                   appkit::kEventModifierFlagCommand | appkit::kEventModifierFlagShift)) == 0;
}

}  // namespace

// buttonCell() casts without a check and relies on the cell made here being a ButtonCell.
ShortcutRecorderView::ShortcutRecorderView(appkit::Rect frame)
    : appkit::Control(frame, std::make_shared<appkit::ButtonCell>()) {
  updateTitle();
}

ShortcutRecorderView::~ShortcutRecorderView() { untie(); }

void ShortcutRecorderView::untie() {
  if (_defaults) _defaults->removeObserver(_observer);
  _defaults = nullptr;
  _observer = 0;
}

void ShortcutRecorderView::setAssociatedUserDefaultsKey(std::optional<std::string> key) {
  // The old observer goes first, or changes under the former key would still alter what is shown.
  untie();
  _defaultsKey = std::move(key);
  if (!_defaultsKey) {
    show(std::nullopt);
    return;
  }
  _defaults = foundation::UserDefaults::standardUserDefaults();
  // shared_from_this needs a recorder already owned by a shared_ptr. The observer holds it weakly,
  // so a stored callback doesn't keep the view alive and the destructor can remove it.
  std::weak_ptr<ShortcutRecorderView> weakSelf = std::static_pointer_cast<ShortcutRecorderView>(shared_from_this());
  _observer = _defaults->addObserver(*_defaultsKey, [weakSelf](const foundation::Value& value) {
    if (auto self = weakSelf.lock()) self->show(Shortcut::fromValue(value));
  });
  show(Shortcut::fromValue(_defaults->objectForKey(*_defaultsKey)));
}

void ShortcutRecorderView::setShortcutValue(std::optional<Shortcut> shortcut) {
  show(shortcut);
  if (!_defaults || !_defaultsKey) return;
  if (shortcut) {
    _defaults->setObject(shortcut->value(), *_defaultsKey);
  } else {
    _defaults->removeObject(*_defaultsKey);
  }
}

void ShortcutRecorderView::setStyle(Style style) {
  const bool flat = style == Style::Flat;
  setWantsLayer(flat);
  buttonCell()->setBordered(!flat);
  if (flat) buttonCell()->setBackgroundColor(appkit::Color::clear());
  setNeedsDisplay(true);
}

void ShortcutRecorderView::show(std::optional<Shortcut> shortcut) {
  _shortcut = std::move(shortcut);
  updateTitle();
}

void ShortcutRecorderView::updateTitle() {
  if (_recording) {
    cell()->setTitle(kTypeTitle);
  } else {
    cell()->setTitle(_shortcut ? _shortcut->displayString() : kRecordTitle);
  }
  setNeedsDisplay(true);
}

void ShortcutRecorderView::setRecording(bool recording) {
  if (_recording == recording) return;
  _recording = recording;
  if (recording) {
    if (auto window = this->window()) window->makeFirstResponder(sharedView());
  }
  updateTitle();
}

bool ShortcutRecorderView::resignFirstResponder() {
  setRecording(false);
  return true;
}

void ShortcutRecorderView::mouseDown(const appkit::Event& event) {
  if (!canBeWorked()) return;
  const appkit::Point point = convertPointFromView(event.locationInWindow(), nullptr);
  // In a control 100 wide, a click at x 82 or beyond clears. With no shortcut shown, or while
  // recording, the same spot acts like the rest of the control.
  if (!_recording && _shortcut && point.x >= bounds().size.width - kClearMarkWidth) {
    setShortcutValue(std::nullopt);
    return;
  }
  setRecording(!_recording);
}

void ShortcutRecorderView::keyDown(const appkit::Event& event) {
  if (!_recording) {
    appkit::Control::keyDown(event);
    return;
  }
  if (hasNoCommandKeys(event) && event.keyCode() == appkit::kKeyCodeEscape) {
    setRecording(false);
    return;
  }
  // Only the bare keys clear: Ctrl+Backspace goes on to fromEvent and is recorded as a shortcut.
  if (hasNoCommandKeys(event) && (event.keyCode() == kKeyCodeBackspace || event.keyCode() == kKeyCodeForwardDelete)) {
    setRecording(false);
    setShortcutValue(std::nullopt);
    return;
  }
  std::optional<Shortcut> shortcut = Shortcut::fromEvent(event);
  if (!shortcut) {
    // Recording goes on after the beep, so another key can be tried.
    appkit::Application::beep();
    return;
  }
  setRecording(false);
  setShortcutValue(shortcut);
}

bool ShortcutRecorderView::performKeyEquivalent(const appkit::Event& event) {
  if (!_recording) return appkit::Control::performKeyEquivalent(event);
  keyDown(event);
  return true;
}

}  // namespace hotkeys
