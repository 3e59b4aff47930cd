/*
 * Turns a key press or a stored dictionary into a Shortcut, and a Shortcut into the dictionary,
 * the text shown to the user and the key and mask to grab from X. One key table ties these
 * together: fromEvent and fromValue refuse a key code it lacks, while displayString and grabbedKey
 * look up the name and the key symbol in it. Flags are cut down to the four shortcut modifiers on
 * construction, so other event flags never reach comparison or storage.
 */
#include "Shortcut.h"

#include <X11/X.h>
#include <X11/keysym.h>

#include <map>

namespace hotkeys {

namespace {

using appkit::ModifierFlags;

constexpr ModifierFlags kShortcutModifiers = appkit::kEventModifierFlagShift | appkit::kEventModifierFlagControl |
                                             appkit::kEventModifierFlagOption | appkit::kEventModifierFlagCommand;
// Shift is left out: with a character key it only types, so it can't make a shortcut by itself.
constexpr ModifierFlags kCommandKeys =
    appkit::kEventModifierFlagControl | appkit::kEventModifierFlagOption | appkit::kEventModifierFlagCommand;

struct Key {
  unsigned long keysym;
  const char* name;
  bool function = false;  // may stand alone as a shortcut
};

// The event model's key codes (those of an ANSI keyboard) and the X key symbols of the same keys.
const std::map<std::uint16_t, Key>& keys() {
  // Built on the first call and shared from then on. Codes without an entry, such as 10 and 52,
  // count as unknown keys. The symbols for letters are the unshifted ones (XK_a), since Shift
  // travels in the modifier mask.
  static const std::map<std::uint16_t, Key> table = {
      {0, {XK_a, "A"}},          {1, {XK_s, "S"}},          {2, {XK_d, "D"}},          {3, {XK_f, "F"}},
      {4, {XK_h, "H"}},          {5, {XK_g, "G"}},          {6, {XK_z, "Z"}},          {7, {XK_x, "X"}},
      {8, {XK_c, "C"}},          {9, {XK_v, "V"}},          {11, {XK_b, "B"}},         {12, {XK_q, "Q"}},
      {13, {XK_w, "W"}},         {14, {XK_e, "E"}},         {15, {XK_r, "R"}},         {16, {XK_y, "Y"}},
      {17, {XK_t, "T"}},         {18, {XK_1, "1"}},         {19, {XK_2, "2"}},         {20, {XK_3, "3"}},
      {21, {XK_4, "4"}},         {22, {XK_6, "6"}},         {23, {XK_5, "5"}},         {24, {XK_equal, "="}},
      {25, {XK_9, "9"}},         {26, {XK_7, "7"}},         {27, {XK_minus, "-"}},     {28, {XK_8, "8"}},
      {29, {XK_0, "0"}},         {30, {XK_bracketright, "]"}}, {31, {XK_o, "O"}},      {32, {XK_u, "U"}},
      {33, {XK_bracketleft, "["}}, {34, {XK_i, "I"}},       {35, {XK_p, "P"}},         {36, {XK_Return, "Return"}},
      {37, {XK_l, "L"}},         {38, {XK_j, "J"}},         {39, {XK_apostrophe, "'"}}, {40, {XK_k, "K"}},
      {41, {XK_semicolon, ";"}}, {42, {XK_backslash, "\\"}}, {43, {XK_comma, ","}},    {44, {XK_slash, "/"}},
      {45, {XK_n, "N"}},         {46, {XK_m, "M"}},         {47, {XK_period, "."}},    {48, {XK_Tab, "Tab"}},
      {49, {XK_space, "Space"}}, {50, {XK_grave, "`"}},     {51, {XK_BackSpace, "Backspace"}},
      {53, {XK_Escape, "Esc"}},  {96, {XK_F5, "F5", true}}, {97, {XK_F6, "F6", true}}, {98, {XK_F7, "F7", true}},
      {99, {XK_F3, "F3", true}}, {100, {XK_F8, "F8", true}}, {101, {XK_F9, "F9", true}},
      {103, {XK_F11, "F11", true}}, {105, {XK_F13, "F13", true}}, {107, {XK_F14, "F14", true}},
      {109, {XK_F10, "F10", true}}, {111, {XK_F12, "F12", true}}, {113, {XK_F15, "F15", true}},
      {115, {XK_Home, "Home"}},  {116, {XK_Page_Up, "Page Up"}}, {117, {XK_Delete, "Delete"}},
      {118, {XK_F4, "F4", true}}, {119, {XK_End, "End"}},   {120, {XK_F2, "F2", true}},
      {121, {XK_Page_Down, "Page Down"}}, {122, {XK_F1, "F1", true}}, {123, {XK_Left, "Left"}},
      {124, {XK_Right, "Right"}}, {125, {XK_Down, "Down"}}, {126, {XK_Up, "Up"}},
  };
  return table;
}

}  // namespace

Shortcut::Shortcut(std::uint16_t keyCode, ModifierFlags modifierFlags)
    : _keyCode(keyCode), _modifierFlags(modifierFlags & kShortcutModifiers) {}

std::optional<Shortcut> Shortcut::fromValue(const foundation::Value& value) {
  const auto* entries = value.dictionary();
  if (!entries) return std::nullopt;
  const foundation::Value& keyCode = value["keyCode"];
  const foundation::Value& flags = value["modifierFlags"];
  if (!keyCode.isNumber() || !flags.isNumber()) return std::nullopt;
  const std::int64_t code = keyCode.integerValue();
  // The range is checked before the cast, because 65536 would otherwise wrap to 0 and pass as the
  // A key.
  if (code < 0 || code > 0xFFFF || !keys().count(static_cast<std::uint16_t>(code))) return std::nullopt;
  // No command key is asked for here, unlike in fromEvent: a stored key code 0 with flags 0 gives
  // plain A. Stray flag bits are dropped by the constructor.
  return Shortcut(static_cast<std::uint16_t>(code), flags.unsignedValue());
}

foundation::Value Shortcut::value() const {
  return foundation::Dictionary{{"keyCode", foundation::Value(static_cast<int>(_keyCode))},
                                {"modifierFlags", foundation::Value(static_cast<unsigned long long>(_modifierFlags))}};
}

std::optional<Shortcut> Shortcut::fromEvent(const appkit::Event& event) {
  const auto found = keys().find(event.keyCode());
  if (found == keys().end()) return std::nullopt;
  const ModifierFlags flags = event.modifierFlags() & kShortcutModifiers;
  // Shift+A is refused, as Shift is no command key, while Shift+F5 passes through the function
  // mark and keeps its Shift flag.
  if (!(flags & kCommandKeys) && !found->second.function) return std::nullopt;
  return Shortcut(event.keyCode(), flags);
}

// The prefixes come in this fixed order whatever order the keys were pressed in: key code 45 with
// Command and Shift reads "Ctrl+Shift+N".
std::string Shortcut::displayString() const {
  std::string text;
  if (_modifierFlags & appkit::kEventModifierFlagCommand) text += "Ctrl+";
  if (_modifierFlags & appkit::kEventModifierFlagOption) text += "Alt+";
  if (_modifierFlags & appkit::kEventModifierFlagShift) text += "Shift+";
  if (_modifierFlags & appkit::kEventModifierFlagControl) text += "Super+";
  const auto found = keys().find(_keyCode);
  return text + (found == keys().end() ? "?" : found->second.name);
}

GrabbedKey Shortcut::grabbedKey() const {
  unsigned modifiers = 0;
  if (_modifierFlags & appkit::kEventModifierFlagCommand) modifiers |= ControlMask;
  if (_modifierFlags & appkit::kEventModifierFlagOption) modifiers |= Mod1Mask;
  if (_modifierFlags & appkit::kEventModifierFlagShift) modifiers |= ShiftMask;
  if (_modifierFlags & appkit::kEventModifierFlagControl) modifiers |= Mod4Mask;
  const auto found = keys().find(_keyCode);
  // Key code 0 with Command gives XK_a with ControlMask. A code outside the table, possible
  // through the public constructor, gives key symbol 0, which is X's NoSymbol.
  return GrabbedKey{found == keys().end() ? 0UL : found->second.keysym, modifiers};
}

}  // namespace hotkeys
