#pragma once
// The process-wide registry of commands, in registration order. Main thread only.

#include <memory>
#include <string_view>
#include <vector>

#include "app/Command.h"

namespace quellora {

class CommandCenter : public foundation::Object {
 public:
  static std::shared_ptr<CommandCenter> sharedCenter();

  const std::vector<std::shared_ptr<Command>>& commandArray() const { return _commands; }
  // The first command registered under exactly `identifier`, or none.
  std::shared_ptr<Command> commandWithIdentifier(std::string_view identifier) const;
  // Appends the command (duplicates included) and returns it.
  std::shared_ptr<Command> registerCommand(std::shared_ptr<Command> command);

 private:
  std::vector<std::shared_ptr<Command>> _commands;
};

}  // namespace quellora
