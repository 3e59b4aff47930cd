/*
 * Passes actions and events along the chain of next responders, using a loop for actions and one
 * virtual call per link for events, so an override stops an event by not calling its base.
 */
#include "Responder.h"

namespace appkit {

Responder* Responder::targetInChainForAction(std::string_view action) {
  if (respondsToSelector(action)) return this;
  // The chain's links are held weakly; each is kept alive while it is asked.
  for (std::shared_ptr<Responder> current = nextResponder(); current; current = current->nextResponder()) {
    // The result is a borrowed pointer; the loop's hold on the object ends on return.
    if (current->respondsToSelector(action)) return current.get();
  }
  return nullptr;
}

bool Responder::tryToPerform(std::string_view action, foundation::Object* sender) {
  auto target = targetInChainForAction(action);
  // If the target found returns false, no later responder is tried.
  return target && target->performAction(action, sender);
}

void Responder::keyDown(const Event& event) {
  // At the end of the chain the event is dropped.
  if (auto next = nextResponder()) next->keyDown(event);
}

void Responder::keyUp(const Event& event) {
  if (auto next = nextResponder()) next->keyUp(event);
}

void Responder::mouseDown(const Event& event) {
  if (auto next = nextResponder()) next->mouseDown(event);
}

void Responder::mouseUp(const Event& event) {
  if (auto next = nextResponder()) next->mouseUp(event);
}

bool Responder::performKeyEquivalent(const Event&) { return false; }

}  // namespace appkit
