/*
 * Builds the two kinds of error values the socket code hands out, one from a library condition and
 * its text, one from a system error code.
 */
#include "SocketError.h"

namespace sockets {

foundation::Error socketError(SocketErrorCode code, std::string description) {
  foundation::Error error;
  error.domain = kSocketErrorDomain;
  error.code = static_cast<long>(code);
  error.localizedDescription = std::move(description);
  return error;
}

foundation::Error posixError(const std::error_code& code) {
  foundation::Error error;
  error.domain = kPosixErrorDomain;
  error.code = code.value();
  error.localizedDescription = code.message();
  return error;
}

}  // namespace sockets
