#pragma once
// The handle of one page frame (main or child). A new handle is made for every browser callback
// that carries a frame; handles compare by identity only.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cef/CefBrowser.h"
#include "foundation/Object.h"
#include "foundation/Url.h"

namespace quellora {

class ZVWebFrame : public foundation::Object {
 public:
  static std::shared_ptr<ZVWebFrame> fromFrame(CefRefPtr<CefFrame> frame);
  explicit ZVWebFrame(CefRefPtr<CefFrame> frame);

  // Runs the text in the frame, as from "about:blank" line 0; nothing for a handle of no frame.
  void executeJavaScript(const std::string& script);
  // For the main frame: `scripts` run first in every new document of the page's frames, before the
  // page's own, while the page stays at its present host (and in the present document, unless it
  // is on its way out). Elsewhere they run now. Nothing for a handle of no frame.
  void executeJavaScriptInNewDocuments(const std::vector<std::string>& scripts);
  // False for a handle of no frame.
  bool isMainFrame() const;
  // None when the frame's address is no valid URL, or for a handle of no frame.
  std::optional<foundation::Url> URL() const;

  const CefRefPtr<CefFrame>& frame() const { return _frame; }

 private:
  CefRefPtr<CefFrame> _frame;
};

}  // namespace quellora
