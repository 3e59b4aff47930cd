#pragma once
// gnome-keyring's secret service for one test: a scratch home (HOME, XDG folders) and a private
// session bus of its own, the daemon started unlocked on it and stopped by its pid. secretTool()
// runs secret-tool against it, as an independent reader and writer of the items.

#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "PrivateSessionBus.h"
#include "TemporaryHome.h"

namespace quellora::testing {

class PrivateKeyring {
 public:
  // With `startDaemon` false the bus has no secret service at all. With `unlockLogin` false the
  // service has no login keyring: the first store anyone asks for prompts the user to make one.
  explicit PrivateKeyring(bool startDaemon = true, bool unlockLogin = true);
  ~PrivateKeyring();
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  // The bus runs and, when asked for, the secret service answers on it.
  bool isReady() const { return _ready; }
  const std::string& error() const { return _error; }
  PrivateSessionBus& bus() { return *_bus; }

  // secret-tool with these arguments (and `input` on its standard input).
  std::optional<ProgramResult> secretTool(const std::vector<std::string>& arguments, const std::string& input = {});
  // The password secret-tool finds for (service, account); none when it finds none.
  std::optional<std::string> lookUp(const std::string& service, const std::string& account);
  // How many items secret-tool finds for (service, account).
  int itemCount(const std::string& service, const std::string& account);
  // The object paths of the service's collections (its "session" one among them).
  std::vector<std::string> collections();
  // Stores an item as secret-tool does; true when it did.
  bool store(const std::string& service, const std::string& account, const std::string& password);

 private:
  foundation::testing::TemporaryHome _home;
  std::unique_ptr<PrivateSessionBus> _bus;
  pid_t _daemon = 0;
  bool _ready = false;
  std::string _error;
};

}  // namespace quellora::testing
