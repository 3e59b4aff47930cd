#pragma once
// A page frame that records the scripts it is asked to run and answers its main-frame flag and URL.

#include <memory>
#include <string>
#include <vector>

#include "app/ZVWebFrame.h"
#include "cef/CefBrowser.h"

namespace quellora::testing {

class RecordingFrame : public CefFrame {
 public:
  RecordingFrame(std::string url, bool isMain) : _url(std::move(url)), _isMain(isMain) {}

  bool IsValid() override { return true; }
  void LoadURL(const CefString& url) override { _url = url; }
  void LoadString(const CefString&, const CefString&) override {}
  void ExecuteJavaScript(const CefString& code, const CefString& scriptUrl, int startLine) override {
    scripts.push_back(code);
    scriptUrls.push_back(scriptUrl);
    startLines.push_back(startLine);
  }
  void ExecuteJavaScriptInNewDocuments(const std::vector<CefString>& given) override {
    documentScripts.assign(given.begin(), given.end());
  }
  bool IsMain() override { return _isMain; }
  CefString GetURL() override { return _url; }
  int64_t GetIdentifier() override { return 1; }
  CefRefPtr<CefBrowser> GetBrowser() override { return nullptr; }

  std::vector<std::string> scripts;
  std::vector<std::string> documentScripts;  // the last given for new documents
  std::vector<std::string> scriptUrls;
  std::vector<int> startLines;

 private:
  std::string _url;
  bool _isMain;
  IMPLEMENT_REFCOUNTING(RecordingFrame);
};

// A frame and a fresh handle of it, as a browser callback would make.
struct FrameFixture {
  FrameFixture(const std::string& url, bool isMain) : frame(new RecordingFrame(url, isMain)) {}
  std::shared_ptr<ZVWebFrame> handle() const { return ZVWebFrame::fromFrame(frame); }
  CefRefPtr<RecordingFrame> frame;
};

}  // namespace quellora::testing
