/*
 * Keeps commands in a list searched from the front by their current identifier, so a renamed
 * command is found under its new name.
 */
#include "app/CommandCenter.h"

namespace quellora {

std::shared_ptr<CommandCenter> CommandCenter::sharedCenter() { return foundation::sharedInstance<CommandCenter>(); }

std::shared_ptr<Command> CommandCenter::commandWithIdentifier(std::string_view identifier) const {
  for (const auto& command : _commands) {
    if (command->identifier() == identifier) return command;
  }
  return nullptr;
}

std::shared_ptr<Command> CommandCenter::registerCommand(std::shared_ptr<Command> command) {
  // The command must not be null, since lookups dereference the entries.
  _commands.push_back(command);
  return command;
}

}  // namespace quellora
