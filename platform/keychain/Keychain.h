#pragma once
// The user's keychain: generic passwords named by a service and an account, kept by the desktop's
// secret service (org.freedesktop.secrets on the session bus, e.g. gnome-keyring) through
// libsecret. Items carry the attributes "service" and "account", so other tools find them (and
// items they stored that way are found here). Every call is bounded in time: a hung service makes
// it fail after a few seconds. The main thread uses the forms that run beside it and answer on the
// main queue; the waiting forms are for any other thread.

#include <functional>
#include <optional>
#include <string>

namespace keychain {

class Keychain {
 public:
  // The calls below, made on the keychain's own queue one at a time in the order asked for; `done`
  // gets the result on the main queue.
  static void passwordForService(const std::string& service, const std::string& account,
                                 std::function<void(std::optional<std::string>)> done);
  static void setPassword(const std::string& password, const std::string& service, const std::string& account,
                          std::function<void(bool)> done);
  static void deletePasswordForService(const std::string& service, const std::string& account,
                                       std::function<void(bool)> done);

  // The stored password; none when there is no item or the keychain cannot be reached.
  static std::optional<std::string> passwordForService(const std::string& service, const std::string& account);
  // Stores the password, replacing an earlier one for the same service and account; false when
  // it could not be stored.
  static bool setPassword(const std::string& password, const std::string& service, const std::string& account);
  // Deletes the item; false when none was deleted (there was none, or the keychain failed).
  static bool deletePasswordForService(const std::string& service, const std::string& account);
};

}  // namespace keychain
