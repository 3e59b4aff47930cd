#pragma once
// Driving the device-password prompt as a user does: its views found by their identifiers in the
// interface file, keys typed into its window.

#include <cstdint>
#include <memory>
#include <string>

#include "appkit/Button.h"
#include "appkit/Event.h"
#include "appkit/View.h"
#include "appkit/Window.h"

namespace quellora::testing {

template <class T>
std::shared_ptr<T> viewWithIdentifier(appkit::View& root, const std::string& identifier) {
  if (root.identifier() == identifier) {
    if (auto typed = std::dynamic_pointer_cast<T>(root.shared_from_this())) return typed;
  }
  for (const auto& subview : root.subviews()) {
    if (auto found = viewWithIdentifier<T>(*subview, identifier)) return found;
  }
  return nullptr;
}

inline void pressKey(appkit::Window& window, const std::string& characters, std::uint16_t keyCode = 0) {
  auto shared = std::static_pointer_cast<appkit::Window>(window.shared_from_this());
  window.sendEvent(*appkit::Event::keyEvent(appkit::Event::Type::KeyDown, 0, characters, characters, keyCode, shared));
}

inline void type(appkit::Window& window, const std::string& text) {
  for (char c : text) pressKey(window, std::string(1, c));
}

// Types `password` into the prompt up in `window` and clicks OK.
inline void typePasswordAndAccept(appkit::Window& window, const std::string& password) {
  type(window, password);
  if (auto ok = viewWithIdentifier<appkit::Button>(*window.contentView(), "okButton")) ok->performClick(nullptr);
}

}  // namespace quellora::testing
