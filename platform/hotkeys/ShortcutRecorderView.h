#pragma once
// The shortcut recorder: a button-like control that shows the shortcut stored under its
// associated user-defaults key and records a new one. A click starts recording (a second click,
// or Esc, cancels); the next key with Ctrl, Alt or Super (or a function key alone) is stored;
// Backspace or Delete while recording, or a click on the clear mark at the right end, clears the
// stored shortcut. The recorder draws through its button cell.

#include <memory>
#include <optional>
#include <string>

#include "Shortcut.h"
#include "appkit/Button.h"
#include "appkit/Control.h"
#include "foundation/UserDefaults.h"

namespace hotkeys {

class ShortcutRecorderView : public appkit::Control {
 public:
  enum class Style { Rounded, Flat };
  // The width at the right end that clears a shown shortcut.
  static constexpr double kClearMarkWidth = 18;

  explicit ShortcutRecorderView(appkit::Rect frame = {});
  ~ShortcutRecorderView() override;

  // None unties the recorder from any default.
  const std::optional<std::string>& associatedUserDefaultsKey() const { return _defaultsKey; }
  void setAssociatedUserDefaultsKey(std::optional<std::string> key);

  // The shortcut shown; setting it stores it in the associated default (none removes it).
  const std::optional<Shortcut>& shortcutValue() const { return _shortcut; }
  void setShortcutValue(std::optional<Shortcut> shortcut);
  bool isRecording() const { return _recording; }

  // Flat: layer-backed, no border, transparent cell background.
  void setStyle(Style style);
  std::shared_ptr<appkit::ButtonCell> buttonCell() const { return std::static_pointer_cast<appkit::ButtonCell>(cell()); }

  bool acceptsFirstResponder() const override { return true; }
  bool resignFirstResponder() override;
  void mouseDown(const appkit::Event& event) override;
  void keyDown(const appkit::Event& event) override;
  // While recording every key combination is the recorder's, menu key equivalents included.
  bool performKeyEquivalent(const appkit::Event& event) override;

 private:
  void setRecording(bool recording);
  void show(std::optional<Shortcut> shortcut);
  void updateTitle();
  void untie();

  std::optional<std::string> _defaultsKey;
  std::shared_ptr<foundation::UserDefaults> _defaults;
  foundation::UserDefaults::ObserverToken _observer = 0;
  std::optional<Shortcut> _shortcut;
  bool _recording = false;
};

}  // namespace hotkeys
