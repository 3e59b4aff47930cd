/*
 * Works out the session bus address from the environment at each call, without connecting to it. A
 * ready-made address is returned as it is; a socket path is first checked for existence and then
 * escaped into an address.
 */
#include "SessionBus.h"

#include <stdlib.h>

#include <filesystem>

namespace foundation {

namespace {

// D-Bus address values keep [-0-9A-Za-z_/.\*] and escape every other byte as %XX.
std::string escapeAddressValue(const std::string& value) {
  static const char kHex[] = "0123456789abcdef";
  std::string escaped;
  for (unsigned char c : value) {
    const bool plain = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '-' ||
                       c == '_' || c == '/' || c == '.' || c == '\\' || c == '*';
    if (plain) {
      escaped += static_cast<char>(c);
    } else {
      // A space, 0x20, becomes "%20". The unsigned loop variable keeps the table index in range
      // for bytes past 0x7F.
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0xF];
    }
  }
  return escaped;
}

}  // namespace

std::string SessionBus::address() {
  if (const char* address = ::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
  const char* runtime = ::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  const std::string socket = std::string(runtime) + "/bus";
  std::error_code ignored;
  // The error-code overload makes a failed check count as no socket instead of throwing.
  if (!std::filesystem::exists(socket, ignored)) return {};
  return "unix:path=" + escapeAddressValue(socket);
}

}  // namespace foundation
