/*
 * Follows a shortcut along its whole path: from a key event through fromEvent() to a stored Value,
 * back through fromValue(), and on to its display text and the key to grab from X. The first tests
 * pin single steps with small case tables, including input that must be refused. The last one
 * sends every entry of KeyTable along the complete path, so a new table entry is covered without a
 * new test.
 */
#include "hotkeys/Shortcut.h"

#include <gtest/gtest.h>

#include <set>

#include "appkit/Event.h"
#include "appkit/gtk/GdkKeys.h"
#include "hotkeys/KeyTable.h"

// X last: its macros (None, Bool) would clash with the test framework.
#include <X11/X.h>
#include <X11/keysym.h>

namespace hotkeys {
namespace {

using foundation::Dictionary;
using foundation::Value;

// The cases below fix what these flags become on X: kCommand is Ctrl (ControlMask), kOption is Alt
// (Mod1Mask) and kControl is Super (Mod4Mask). Mind that kControl is therefore not the Ctrl key.
constexpr appkit::ModifierFlags kCommand = appkit::kEventModifierFlagCommand;
constexpr appkit::ModifierFlags kOption = appkit::kEventModifierFlagOption;
constexpr appkit::ModifierFlags kShift = appkit::kEventModifierFlagShift;
constexpr appkit::ModifierFlags kControl = appkit::kEventModifierFlagControl;
// Key codes in KeyTable's numbering, which differ from X keysyms: 45 is grabbed as XK_n and 96 as
// XK_F5.
constexpr std::uint16_t kKeyN = 45;
constexpr std::uint16_t kKeyF5 = 96;

// Going through real XML bytes, not just a Value in memory, shows that both numbers keep a type
// that fromValue() accepts.
TEST(ShortcutTest, StoredFormRoundTripsThroughAPropertyList) {
  const Shortcut shortcut(kKeyN, kCommand | kOption);
  const auto bytes = shortcut.value().toPropertyList(Value::PropertyListFormat::Xml);
  ASSERT_TRUE(bytes);
  const auto readBack = Value::fromPropertyList(*bytes);
  ASSERT_TRUE(readBack);
  const auto restored = Shortcut::fromValue(*readBack);
  ASSERT_TRUE(restored);
  EXPECT_EQ(*restored, shortcut);
}

// Both entries must be present, be numbers and name a known key. The range matters too: 70000 does
// not fit the 16-bit key code and would turn into 4464 if it were cut down, and -1 would turn into
// 65535.
TEST(ShortcutTest, WhatIsNoStoredShortcutReadsAsNone) {
  const Value cases[] = {
      Value(),
      Value("Ctrl+N"),
      Value(Dictionary{{"keyCode", Value(45)}}),
      Value(Dictionary{{"modifierFlags", Value(0x100000)}}),
      Value(Dictionary{{"keyCode", Value("45")}, {"modifierFlags", Value(0x100000)}}),
      Value(Dictionary{{"keyCode", Value(-1)}, {"modifierFlags", Value(0x100000)}}),
      Value(Dictionary{{"keyCode", Value(70000)}, {"modifierFlags", Value(0x100000)}}),
      Value(Dictionary{{"keyCode", Value(10)}, {"modifierFlags", Value(0x100000)}}),  // no such key
  };
  for (const auto& value : cases) EXPECT_FALSE(Shortcut::fromValue(value)) << value.toJson().value_or("?");
}

// Shift alone does not count as a command key, since Shift+N is ordinary typing; F5 passes with no
// modifier at all.
TEST(ShortcutTest, RecordedKeysNeedACommandKeyUnlessTheyAreFunctionKeys) {
  struct Case {
    std::uint16_t keyCode;
    appkit::ModifierFlags flags;
    bool recorded;
  } cases[] = {
      {kKeyN, kCommand, true},
      {kKeyN, kOption, true},
      {kKeyN, kControl, true},
      {kKeyN, kShift | kCommand, true},
      {kKeyN, 0, false},
      {kKeyN, kShift, false},
      {kKeyF5, 0, true},
      {10, kCommand, false},  // a key code this keyboard map does not know
  };
  for (const auto& c : cases) {
    const auto event = appkit::Event::keyEvent(appkit::Event::Type::KeyDown, c.flags, "n", "n", c.keyCode);
    EXPECT_EQ(Shortcut::fromEvent(*event).has_value(), c.recorded) << c.keyCode << " " << c.flags;
  }
}

// A press with Caps Lock on has to give the same flags as one without, so everything but kCommand
// must be dropped from the event's flags.
TEST(ShortcutTest, DeviceFlagsAreNotPartOfAShortcut) {
  const auto event = appkit::Event::keyEvent(appkit::Event::Type::KeyDown,
                                             kCommand | appkit::kEventModifierFlagNumericPad |
                                                 appkit::kEventModifierFlagCapsLock | 0x1,
                                             "n", "n", kKeyN);
  const auto shortcut = Shortcut::fromEvent(*event);
  ASSERT_TRUE(shortcut);
  EXPECT_EQ(shortcut->modifierFlags(), kCommand);
}

// Shift goes into the modifier mask and leaves the keysym alone: N with Shift and Super is grabbed
// as XK_n with ShiftMask | Mod4Mask, not as XK_N.
TEST(ShortcutTest, TextAndGrabUseThisKeyboardsNames) {
  struct Case {
    Shortcut shortcut;
    const char* text;
    unsigned long keysym;
    unsigned modifiers;
  } cases[] = {
      {Shortcut(kKeyN, kCommand | kOption), "Ctrl+Alt+N", XK_n, ControlMask | Mod1Mask},
      {Shortcut(kKeyN, kShift | kControl), "Shift+Super+N", XK_n, ShiftMask | Mod4Mask},
      {Shortcut(kKeyF5, 0), "F5", XK_F5, 0},
      {Shortcut(124, kCommand), "Ctrl+Right", XK_Right, ControlMask},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.shortcut.displayString(), c.text);
    EXPECT_EQ(c.shortcut.grabbedKey().keysym, c.keysym) << c.text;
    EXPECT_EQ(c.shortcut.grabbedKey().modifiers, c.modifiers) << c.text;
  }
}

// Every key of the table, pressed in a window with the command keys held (and Shift, which turns
// letters into capitals), is recorded as a shortcut of its own key code, stored and read back as
// the same, named after its key, and grabbed from the X server as the key that was pressed.
TEST(ShortcutTest, EveryKeyIsRecordedStoredAndGrabbedAsItself) {
  // insert() reports false in its second member for a value already in the set, which exposes two
  // entries that share a code or symbol and would make a lookup ambiguous.
  std::set<std::uint16_t> codes;
  std::set<unsigned long> symbols;
  for (const KeyTableEntry& key : KeyTable::entries()) {
    SCOPED_TRACE(key.name);
    EXPECT_TRUE(codes.insert(key.keyCode).second) << "a second key with this code";
    EXPECT_TRUE(symbols.insert(key.keysym).second) << "a second key with this symbol";
    struct Press {
      guint state;
      appkit::ModifierFlags flags;
      const char* text;
    } presses[] = {
        {GDK_CONTROL_MASK | GDK_MOD1_MASK, kCommand | kOption, "Ctrl+Alt+"},
        {GDK_SUPER_MASK | GDK_SHIFT_MASK, kControl | kShift, "Shift+Super+"},
    };
    for (const Press& press : presses) {
      // With Shift held, GTK delivers the capital, so the N key arrives as XK_N. Keys without a
      // capital form keep their symbol.
      const guint keyval = press.state & GDK_SHIFT_MASK ? gdk_keyval_to_upper(key.keysym) : key.keysym;
      const auto event = appkit::gtk::keyEvent(true, keyval, press.state, nullptr);
      ASSERT_NE(event, nullptr);
      const auto recorded = Shortcut::fromEvent(*event);
      ASSERT_TRUE(recorded);
      EXPECT_EQ(recorded->keyCode(), key.keyCode);
      EXPECT_EQ(recorded->modifierFlags(), press.flags);
      const auto stored = Shortcut::fromValue(recorded->value());
      ASSERT_TRUE(stored);
      EXPECT_EQ(*stored, *recorded);
      EXPECT_EQ(stored->displayString(), std::string(press.text) + key.name);
      // Even after a capital arrived, the grab must use the table's own symbol.
      EXPECT_EQ(stored->grabbedKey().keysym, key.keysym);
    }
    // A function key is recorded alone too; any other key needs a command key.
    const auto alone = appkit::gtk::keyEvent(true, key.keysym, 0, nullptr);
    ASSERT_NE(alone, nullptr);
    EXPECT_EQ(Shortcut::fromEvent(*alone).has_value(), key.function);
  }
  // A letter is found by either of its cases, while a code outside the table and a bare modifier
  // key have no entry.
  EXPECT_EQ(KeyTable::entryForKeysym(XK_J), KeyTable::entryForKeysym(XK_j));
  EXPECT_EQ(KeyTable::entryForKeyCode(10), nullptr);
  EXPECT_EQ(KeyTable::entryForKeysym(XK_Shift_L), nullptr);
}

}  // namespace
}  // namespace hotkeys
