// Keys between GDK and the model: what a key pressed in a window or grabbed over a page becomes.
#include "appkit/gtk/GdkKeys.h"

#include <gdk/gdkkeysyms.h>
#include <gtest/gtest.h>

namespace appkit::gtk {
namespace {

TEST(GdkKeysTest, KeysBecomeTheModelsKeyEventsWithThePlatformsCodesAndFlags) {
  struct Case {
    guint keyval;
    guint state;
    std::uint16_t keyCode;
    const char* characters;
    ModifierFlags flags;
  };
  const Case cases[] = {
      // Ctrl stands for Command; arrows carry the numeric-pad and function-key flags.
      {GDK_KEY_Left, GDK_CONTROL_MASK, kKeyCodeLeftArrow, "\xEF\x9C\x82",
       kEventModifierFlagCommand | kEventModifierFlagNumericPad | kEventModifierFlagFunction},
      {GDK_KEY_Right, 0, kKeyCodeRightArrow, "\xEF\x9C\x83", kEventModifierFlagNumericPad | kEventModifierFlagFunction},
      {GDK_KEY_Up, GDK_SHIFT_MASK, 126, "\xEF\x9C\x80",
       kEventModifierFlagShift | kEventModifierFlagNumericPad | kEventModifierFlagFunction},
      {GDK_KEY_j, GDK_CONTROL_MASK, 38, "j", kEventModifierFlagCommand},
      {GDK_KEY_K, GDK_CONTROL_MASK | GDK_SHIFT_MASK, 40, "K", kEventModifierFlagCommand | kEventModifierFlagShift},
      // Keys without a character have the platform's function-key characters.
      {GDK_KEY_F5, 0, 96, "\xEF\x9C\x88", 0},
      {GDK_KEY_Page_Down, 0, 121, "\xEF\x9C\xAD", 0},
      {GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK, 48, "\x19", kEventModifierFlagShift},
      {GDK_KEY_Return, 0, kKeyCodeReturn, "\r", 0},
      {GDK_KEY_q, GDK_MOD1_MASK | GDK_SUPER_MASK, 12, "q", kEventModifierFlagOption | kEventModifierFlagControl},
      // A key the model's keyboard lacks has a code that names no key.
      {GDK_KEY_eacute, 0, 0xFFFF, "\xC3\xA9", 0},
      {GDK_KEY_a, GDK_LOCK_MASK, 0, "a", kEventModifierFlagCapsLock},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keyval);
    auto event = keyEvent(true, c.keyval, c.state, nullptr);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->type(), Event::Type::KeyDown);
    EXPECT_EQ(event->keyCode(), c.keyCode);
    EXPECT_EQ(event->characters(), c.characters);
    EXPECT_EQ(event->modifierFlags(), c.flags);
  }
  EXPECT_EQ(keyEvent(false, GDK_KEY_x, 0, nullptr)->type(), Event::Type::KeyUp);
  // A modifier key alone has no characters: no event.
  EXPECT_EQ(keyEvent(true, GDK_KEY_Control_L, GDK_CONTROL_MASK, nullptr), nullptr);
}

TEST(GdkKeysTest, KeyEquivalentsBecomeTheKeysThatAreGrabbed) {
  EXPECT_EQ(acceleratorKey("\xEF\x9C\x82"), static_cast<guint>(GDK_KEY_Left));
  EXPECT_EQ(acceleratorKey("\xEF\x9C\x83"), static_cast<guint>(GDK_KEY_Right));
  EXPECT_EQ(acceleratorKey("j"), static_cast<guint>(GDK_KEY_j));
  EXPECT_EQ(acceleratorKey(" "), static_cast<guint>(GDK_KEY_space));
  EXPECT_EQ(acceleratorKey("\r"), static_cast<guint>(GDK_KEY_Return));
  // Zero is the answer for text that names no key, whether it is empty or malformed.
  EXPECT_EQ(acceleratorKey(""), 0u);
  EXPECT_EQ(acceleratorKey("\xFF"), 0u) << "not UTF-8";
  // The modifiers both ways.
  const ModifierFlags all = kEventModifierFlagShift | kEventModifierFlagCommand | kEventModifierFlagOption |
                            kEventModifierFlagControl;
  // Equality fails both when a modifier is lost on the way and when an extra one appears.
  EXPECT_EQ(modifierFlags(gdkModifiers(all)), all);
}

}  // namespace
}  // namespace appkit::gtk
