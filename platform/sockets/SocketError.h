#pragma once
// The errors the socket library reports: its own conditions in "SocketErrorDomain", failures of the
// system calls in "PosixErrorDomain" with the errno value as code and the system's text.

#include <system_error>

#include "foundation/Error.h"

namespace sockets {

inline constexpr const char* kSocketErrorDomain = "SocketErrorDomain";
inline constexpr const char* kPosixErrorDomain = "PosixErrorDomain";

enum class SocketErrorCode : long {
  BadConfig = 1,       // the request cannot be made in the socket's current state
  BadParam = 2,        // an address or argument that is not usable
  ConnectTimeout = 3,
  ReadTimeout = 4,
  WriteTimeout = 5,
  ReadMaxedOut = 6,    // a read to a separator reached its length limit without the separator
  Closed = 7,          // the peer closed the connection
  SendTimeout = 8,
};

foundation::Error socketError(SocketErrorCode code, std::string description);
foundation::Error posixError(const std::error_code& error);

}  // namespace sockets
