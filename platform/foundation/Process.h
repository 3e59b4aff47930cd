#pragma once
// Running another program with an argument vector: never through a shell, so every argument
// reaches the program exactly as given. The child gets this process's environment, standard
// descriptors and working folder, and none of its other descriptors.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "Error.h"

namespace foundation {

class Process {
 public:
  enum class TerminationReason { Exit, UncaughtSignal };
  struct Termination {
    TerminationReason reason = TerminationReason::Exit;
    int status = 0;  // the exit status, or the number of the signal that ended it
    bool operator==(const Termination&) const = default;
  };

  // `executable` is a path, or a name looked up in PATH when it holds no "/". `arguments` follow
  // the program name (argv[0] is `executable`).
  Process(std::string executable, std::vector<std::string> arguments);
  // A launched child that nobody waited for is reaped in the background, so it never lingers
  // as a zombie; it is not killed.
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  // False, with the reason, when the program cannot be started (missing, not executable) or an
  // earlier launch of this object has not been waited for.
  bool launch(Error* error = nullptr);
  // Blocks until the launched child ends; later calls give the same answer. Without a successful
  // launch: exit status -1.
  Termination waitUntilExit();
  // 0 before a successful launch.
  pid_t processIdentifier() const { return _pid; }

  // launch() and waitUntilExit() in one; none when the program could not be started.
  static std::optional<Termination> run(std::string executable, std::vector<std::string> arguments,
                                        Error* error = nullptr);

 private:
  bool failToStart(Error* error, int code) const;

  std::string _executable;
  std::vector<std::string> _arguments;
  pid_t _pid = 0;
  std::optional<Termination> _termination;
};

}  // namespace foundation
