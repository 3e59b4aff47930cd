/*
 * Turns typed text into a URL for the delegate and completes bookmark names during typing.
 * navigate() sends the field's text through URLForText, which swaps a bookmark's name for its
 * address, settles the scheme with schemeLength and hasPort, and has asciiAddress encode the
 * result. Outlets and delegate are weak references, so each use locks them and checks for null.
 * Closing the chooser is left to the delegate.
 */
#include "ui/BookmarkViewController.h"

#include <idn2.h>

#include <cstdlib>

#include "appkit/Application.h"
#include "appkit/Window.h"
#include "foundation/Bundle.h"
#include "foundation/FileManager.h"
#include "foundation/Format.h"
#include "foundation/StringReading.h"
#include "ui/AutocompletingTextField.h"
#include "ui/ZVContainerView.h"

namespace quellora {

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool endsAuthority(char c) { return c == '/' || c == '?' || c == '#'; }

// Where the host (with any port) ends: at the first "/", "?" or "#".
std::size_t authorityEnd(std::string_view text, std::size_t from) {
  std::size_t at = from;
  while (at < text.size() && !endsAuthority(text[at])) ++at;
  // Equals text.size() when no delimiter follows, so callers can use it directly as an end or an
  // insertion point.
  return at;
}

// The length of the scheme with its ":" at the start of `text`, or 0. A host followed by a port
// ("localhost:8080", "example.com:81/live") has no scheme.
std::size_t schemeLength(std::string_view text) {
  if (text.empty() || !isAsciiLetter(text[0])) return 0;
  std::size_t at = 1;
  while (at < text.size() && (isAsciiLetter(text[at]) || isAsciiDigit(text[at]) || text[at] == '+' || text[at] == '-' ||
                              text[at] == '.')) {
    ++at;
  }
  if (at == text.size() || text[at] != ':') return 0;
  std::size_t digits = at + 1;
  while (digits < text.size() && isAsciiDigit(text[digits])) ++digits;
  // Digits that fill the space up to the end or a delimiter are a port: "localhost:8080" gives 0.
  // "mailto:someone" has no digits after the colon and gives 7, the colon included.
  if (digits > at + 1 && (digits == text.size() || endsAuthority(text[digits]))) return 0;
  return at + 1;
}

// True when the host of `text` (no scheme) ends in ":" and digits.
bool hasPort(std::string_view text) {
  const std::string_view authority = text.substr(0, authorityEnd(text, 0));
  // The last colon counts, so a colon earlier in the authority is not mistaken for the port's.
  // Cutting at authorityEnd first keeps colons in a path or query out of it.
  const std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon + 1 == authority.size()) return false;
  for (std::size_t at = colon + 1; at < authority.size(); ++at) {
    if (!isAsciiDigit(authority[at])) return false;
  }
  return true;
}

bool isAscii(std::string_view text) {
  for (char c : text) {
    // Plain char may be signed, which would make bytes from 0x80 up negative and the comparison
    // false without the cast.
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// `address` ("scheme://host/path" or "scheme:rest") made fit for a URL: a host in other scripts
// in its ASCII form (IDNA), the other non-ASCII characters percent-encoded. None when the host
// has no ASCII form.
std::optional<std::string> asciiAddress(const std::string& address) {
  // Without "://" these stay as they are: the head is empty and the loop below encodes the address
  // from its first character.
  std::size_t restStart = 0;
  std::string head;
  const std::size_t slashes = address.find("://");
  if (slashes != std::string::npos) {
    const std::size_t hostStart = slashes + 3;
    const std::size_t hostEnd = authorityEnd(address, hostStart);
    std::string authority = address.substr(hostStart, hostEnd - hostStart);
    if (!isAscii(authority)) {
      const std::size_t at = authority.rfind('@');
      const std::size_t nameStart = at == std::string::npos ? 0 : at + 1;
      std::size_t nameEnd = authority.rfind(':');
      // A last colon before the name belongs to the user part, as in "user:pw@host", so the name
      // then runs to the end of the authority.
      if (nameEnd == std::string::npos || nameEnd < nameStart) nameEnd = authority.size();
      const std::string name = authority.substr(nameStart, nameEnd - nameStart);
      char* ascii = nullptr;
      // Only the name is converted, since "@" and ":port" are not part of a domain name:
      // "bücher:81" becomes "xn--bcher-kva:81". The non-transitional flag keeps letters such as
      // "ß" distinct instead of mapping them to "ss", and the NFC flag makes composed and
      // decomposed accents give the same result.
      if (idn2_to_ascii_8z(name.c_str(), &ascii, IDN2_NONTRANSITIONAL | IDN2_NFC_INPUT) != IDN2_OK) {
        idn2_free(ascii);
        return std::nullopt;
      }
      authority = authority.substr(0, nameStart) + ascii + authority.substr(nameEnd);
      // The library allocated the string, so it is released with the library's own function, after
      // the copy into `authority`.
      idn2_free(ascii);
    }
    head = address.substr(0, hostStart) + authority;
    restStart = hostEnd;
  }
  std::string result = head;
  for (std::size_t at = restStart; at < address.size(); ++at) {
    const unsigned char c = static_cast<unsigned char>(address[at]);
    // Works byte by byte: "é" is C3 A9 in UTF-8 and becomes "%C3%A9". ASCII passes unchanged, "%"
    // included, so escapes already typed are not encoded twice.
    result += c >= 0x80 ? foundation::format("%%%02X", static_cast<unsigned>(c)) : std::string(1, address[at]);
  }
  return result;
}

}  // namespace

std::shared_ptr<BookmarkViewController> BookmarkViewController::initWithOpaqueBackground(bool opaqueBackground) {
  return std::make_shared<BookmarkViewController>(opaqueBackground, bundledBookmarks());
}

BookmarkViewController::BookmarkViewController(bool opaqueBackground, foundation::Array bookmarks)
    : appkit::ViewController(kNibName), _bookmarks(std::move(bookmarks)), _opaqueBackground(opaqueBackground) {
  // The classes the interface file names.
  foundation::initializeClass<BookmarkViewController>([] {
    // Both classes must be known before the view first loads, which happens after construction.
    ZVContainerView::registerClass();
    AutocompletingTextField::registerClass();
  });
}

foundation::Array BookmarkViewController::bundledBookmarks() {
  auto path = foundation::Bundle::main().pathForResource("bookmarks", "plist");
  if (!path) return {};
  auto bytes = foundation::FileManager::readFile(*path);
  if (!bytes) return {};
  auto list = foundation::Value::fromPropertyList(*bytes);
  if (!list || !list->array()) return {};
  // With an empty list the chooser still works: nothing is completed, and typed text is read as an
  // address.
  return *list->array();
}

std::optional<foundation::Url> BookmarkViewController::URLForText(std::string_view typed,
                                                                 const foundation::Array& bookmarks) {
  std::string text = foundation::trimWhitespaceAndNewlines(typed);
  if (text.empty()) return std::nullopt;
  // Names are written in lower case; the walk goes on with the address a match gave.
  for (const foundation::Value& entry : bookmarks) {
    const std::string* name = entry["name"].string();
    const std::string* url = entry["url"].string();
    // An entry lacking either string is skipped. The typed text is lowercased for the comparison,
    // so "Example" matches the name "example".
    if (name && url && *name == foundation::lowercaseString(text)) text = *url;
  }
  if (schemeLength(text) == 0) {
    // The suffix goes at the end of the host, not of the text: "example/live" becomes
    // "example.com/live". A port marks a complete host, so "localhost:8080" gets no suffix.
    if (!hasPort(text) && text.find('.') == std::string::npos) text.insert(authorityEnd(text, 0), ".com");
    text = "http://" + text;
  }
  // Runs after the scheme is added, because asciiAddress finds the host by its "://".
  auto address = asciiAddress(text);
  return address ? foundation::Url::fromString(*address) : std::nullopt;
}

const foundation::ActionTable& BookmarkViewController::actionTable() const {
  static const foundation::ActionTable table(appkit::ViewController::actionTable(), {
      {"navigate:", &BookmarkViewController::navigate},
      {"cancelOperation:", &BookmarkViewController::cancelOperation},
  });
  return table;
}

void BookmarkViewController::navigate(foundation::Object*) {
  // The delegate may drop the last reference to this controller during its call, and the code
  // after that call still uses the members.
  auto keepAlive = shared_from_this();
  auto field = searchTextField();
  auto url = field ? URLForText(field->stringValue(), _bookmarks) : std::nullopt;
  // Also taken when the field is gone. Returning here leaves button and spinner untouched, so the
  // user can correct the text.
  if (!url) {
    appkit::Application::beep();
    return;
  }
  if (auto delegate = this->delegate()) delegate->bookmarkDidSelectURL(*url);
  // Spins until the owner closes the chooser at the new page's load start.
  if (auto button = navigateButton()) button->setHidden(true);
  if (auto spinner = progressIndicator()) {
    spinner->setHidden(false);
    spinner->startAnimation(this);
  }
}

void BookmarkViewController::cancelOperation(foundation::Object*) {
  // Keeps the controller alive if the delegate releases it while answering.
  auto keepAlive = shared_from_this();
  if (auto delegate = this->delegate()) delegate->bookmarkShouldCancelSelection();
}

void BookmarkViewController::controlTextDidChange(appkit::TextField&) {
  auto field = searchTextField();
  // Blanks alone enable the button too; URLForText then trims them to nothing and navigate()
  // beeps.
  if (auto button = navigateButton()) button->setEnabled(field && !field->stringValue().empty());
}

std::vector<std::string> BookmarkViewController::controlTextViewCompletions(appkit::TextField&, appkit::TextView& textView,
                                                                            const std::vector<std::string>&,
                                                                            const std::string&) {
  // The editor holds the control's text while it is edited.
  const std::string text = foundation::lowercaseString(textView.string());
  for (const foundation::Value& entry : _bookmarks) {
    const std::string* name = entry["name"].string();
    // The first match in list order is enough, as AutocompletingTextField uses just the front
    // entry. For "Ex" and the name "example" the field appends "ample" and selects it, keeping the
    // typed capital.
    if (name && foundation::hasPrefix(*name, text)) return {*name};
  }
  return {};
}

void BookmarkViewController::awakeFromNib() {
  if (!_opaqueBackground) return;
  // A view of another class keeps its own look.
  if (auto container = std::dynamic_pointer_cast<ZVContainerView>(view())) {
    container->setBackgroundColor(appkit::Color::windowBackgroundColor());
    container->setRoundCorners(true);
  }
}

void BookmarkViewController::viewDidAppear() {
  auto root = view();
  auto window = root ? root->window() : nullptr;
  // Focus needs a window, which the view may not have until it appears.
  if (auto field = searchTextField(); field && window) window->makeFirstResponder(field);
}

bool BookmarkViewController::setOutlet(std::string_view name, const std::shared_ptr<foundation::Object>& value) {
  if (name == "searchTextField") return assignOutlet<appkit::TextField>(_searchTextField, value);
  if (name == "navigateButton") return assignOutlet<appkit::Button>(_navigateButton, value);
  if (name == "progressIndicator") return assignOutlet<appkit::ProgressIndicator>(_progressIndicator, value);
  return appkit::ViewController::setOutlet(name, value);
}

}  // namespace quellora
