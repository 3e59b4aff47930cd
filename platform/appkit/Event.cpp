/*
 * Builds key, mouse and other events, and holds the current modifier flags for the whole process.
 * Each factory sets the fields that belong to its kind of event and leaves the rest at their
 * defaults. The process-wide flags are separate from the flags inside an event, so creating an
 * event does not change them.
 */
#include "Event.h"

#include <atomic>

namespace appkit {

namespace {
// Atomic, so one thread may set the flags while another reads them without a data race.
std::atomic<ModifierFlags> gCurrentModifierFlags{0};
}

std::shared_ptr<Event> Event::keyEvent(Type type, ModifierFlags flags, const std::string& characters,
                                       const std::string& charactersIgnoringModifiers, std::uint16_t keyCode,
                                       const std::shared_ptr<Window>& window) {
  auto event = std::make_shared<Event>();
  event->_type = type;
  event->_modifierFlags = flags;
  event->_characters = characters;
  event->_charactersIgnoringModifiers = charactersIgnoringModifiers;
  event->_keyCode = keyCode;
  event->_window = window;
  return event;
}

std::shared_ptr<Event> Event::mouseEvent(Type type, Point locationInWindow, ModifierFlags flags,
                                         const std::shared_ptr<Window>& window) {
  auto event = std::make_shared<Event>();
  event->_type = type;
  event->_location = locationInWindow;
  event->_modifierFlags = flags;
  event->_window = window;
  return event;
}

// The event gets no window, location or modifier flags here.
std::shared_ptr<Event> Event::otherEvent(Type type, short subtype, long data1) {
  auto event = std::make_shared<Event>();
  event->_type = type;
  event->_subtype = subtype;
  event->_data1 = data1;
  return event;
}

ModifierFlags Event::currentModifierFlags() { return gCurrentModifierFlags.load(); }

void Event::setCurrentModifierFlags(ModifierFlags flags) { gCurrentModifierFlags.store(flags); }

}  // namespace appkit
