#pragma once
// What the service browser knows of one service name. Touched only on the browser's work queue.

#include <cstdint>
#include <memory>

#include "bonjour/NetService.h"
#include "sockets/TcpSocket.h"

namespace quellora {

struct ServiceDiscoveryState {
  enum Status : int { kResolving = 0, kOffline = 1, kOnline = 2 };

  std::shared_ptr<bonjour::NetService> netService;  // the latest object Bonjour gave for the name
  std::shared_ptr<sockets::TcpSocket> testSocket;   // present only while a test is under way
  int status = kResolving;
  std::uint64_t testAddressIndex = 0;
  bool isReachable = false;

  bool inProgress() const { return testSocket != nullptr; }
};

}  // namespace quellora
