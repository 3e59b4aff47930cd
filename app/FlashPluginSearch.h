#pragma once
// The browser switch that points the browser at a Flash plug-in, chosen from where one is
// installed; the first match wins.

#include <functional>
#include <optional>
#include <string>

namespace quellora {

class FlashPluginSearch {
 public:
  static constexpr const char* kPepperPluginPath = "/Library/Internet Plug-Ins/PepperFlashPlayer/PepperFlashPlayer.plugin";
  static constexpr const char* kNpapiPluginPath = "/Library/Internet Plug-Ins/Flash Player.plugin";
  static constexpr const char* kChromeBundleIdentifier = "com.google.Chrome";
  static constexpr const char* kChromeBundlePath = "/Applications/Google Chrome.app";

  struct ChromeBundle {
    std::string path;
    std::string shortVersion;  // "CFBundleShortVersionString"
  };

  // What the search asks of the system; the defaults look at the real file system.
  std::function<bool(const std::string& path)> fileExists;
  std::function<std::optional<ChromeBundle>()> findChrome;

  FlashPluginSearch();

  // The switch, logging "Found Flash plugin at %@" when a plug-in path was chosen.
  std::string chooseSwitch() const;
};

}  // namespace quellora
