#pragma once
// Finds the adapter script for the main frame's host among the per-user "System" and "User"
// folders, wraps it with the bundle's prefix script and runs it in every frame that starts loading.

#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "foundation/Object.h"
#include "foundation/Url.h"

namespace quellora {

class ZVWebFrame;

class ServiceAdapterLocator : public foundation::Object {
 public:
  // Indexes "System", then "User" (a user adapter replaces a shipped one with the same key), and
  // reads the prefix script once.
  ServiceAdapterLocator();

  // Prepares the wrapped script for the frame's host, once per change of host.
  void prepareAdapterForFrame(const ZVWebFrame& mainFrame);
  void runAdapterScriptInFrame(ZVWebFrame& frame) const;
  // Runs "Quellora.<function>('<argument>');" in the frame.
  void callAdapterFunctionArgumentFrame(const std::string& function, const std::optional<std::string>& argument,
                                        ZVWebFrame& frame) const;
  std::string scriptForHost(const std::optional<std::string>& host) const;

  void _indexScriptsInFolder(const std::string& folderName);
  std::optional<foundation::Url> _scriptURLforHost(const std::optional<std::string>& host) const;

  const std::optional<std::string>& adapterScript() const { return _adapterScript; }
  // The scripts a main frame's documents start with: the wrapped adapter, between a watch for its
  // syntax errors and a stand-in (the prefix alone) that runs when it did not parse.
  std::vector<std::string> documentScripts() const;

 private:
  std::unordered_map<std::string, foundation::Url> _index;
  std::optional<std::string> _currentHost;
  std::string _prefixScript;
  std::optional<std::string> _adapterScript;
  std::string _adapterPath;  // the prepared adapter's file, empty when it has none
};

}  // namespace quellora
