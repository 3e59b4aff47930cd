#pragma once
// The global keyboard shortcuts' control object. Commands it runs pass it as their sender, which is
// how the player tells a shortcut's like or dislike from a menu's.

#include "foundation/Object.h"

namespace quellora {

class KeyboardShortcutSystem : public foundation::Object {};

}  // namespace quellora
