/*
 * Turns the bytes of an RSS feed into a list of releases and finds the newest among them. `parse`
 * reads the XML, checks its outline and keeps, in feed order, the items that have both a version
 * and a web download page. Their notes go through a second, HTML parse that reduces them to plain
 * text. A failure gives no result and, if the caller wants it, a reason.
 */
#include "Appcast.h"

#include <libxml/HTMLparser.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>

#include "VersionComparator.h"
#include "foundation/Url.h"

namespace updates {

namespace {

using XmlDocument = std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)>;
using ParserContext = std::unique_ptr<xmlParserCtxt, decltype(&xmlFreeParserCtxt)>;

// Nothing the feed names outside itself is ever fetched.
xmlParserInputPtr refuseExternalEntity(const char*, const char*, xmlParserCtxtPtr) { return nullptr; }

// The entity loader is a setting of the whole process, so it holds for other users of libxml2 too.
// `call_once` covers feeds parsed on several threads at the same time.
void initializeOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    xmlInitParser();
    xmlSetExternalEntityLoader(&refuseExternalEntity);
  });
}

const char* text(const xmlChar* characters) { return reinterpret_cast<const char*>(characters); }

// Without `namespaceUri` the element must have no namespace at all, so a prefixed `title` from an
// extension is not taken for the RSS one. With it the URI is compared, whatever prefix the feed
// uses.
bool isElement(const xmlNode* node, std::string_view name, const char* namespaceUri = nullptr) {
  if (node->type != XML_ELEMENT_NODE || name != text(node->name)) return false;
  if (!namespaceUri) return node->ns == nullptr || node->ns->href == nullptr;
  return node->ns && node->ns->href && std::string_view(namespaceUri) == text(node->ns->href);
}

// Looks at direct children only. Of several matches the first counts.
const xmlNode* firstChild(const xmlNode* parent, std::string_view name, const char* namespaceUri = nullptr) {
  for (const xmlNode* child = parent->children; child; child = child->next) {
    if (isElement(child, name, namespaceUri)) return child;
  }
  return nullptr;
}

// The element's own text and CDATA, without what nested elements hold.
std::string ownText(const xmlNode* element) {
  std::string result;
  // A missing element reads as an empty one, so callers can pass the result of `firstChild`
  // unchecked.
  if (!element) return result;
  for (const xmlNode* child = element->children; child; child = child->next) {
    if ((child->type == XML_TEXT_NODE || child->type == XML_CDATA_SECTION_NODE) && child->content) {
      result += text(child->content);
    }
  }
  return result;
}

std::string trimmed(std::string_view value) {
  constexpr std::string_view kBlanks = " \t\r\n";
  const auto first = value.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  // For two blanks, "1.2" and a newline, `first` is 2 and the last non-blank is 4, which gives a
  // length of 3.
  return std::string(value.substr(first, value.find_last_not_of(kBlanks) - first + 1));
}

bool isBlock(std::string_view name) {
  for (const char* block : {"p", "br", "div", "li", "ul", "ol", "h1", "h2", "h3", "h4", "h5", "h6", "tr", "pre"}) {
    if (name == block) return true;
  }
  return false;
}

// Marks a line break that markup asks for; line breaks in the text itself are only blanks.
constexpr char kBreak = '\x01';

// Walks siblings in the loop and children by recursion, so text comes out in document order.
void collectHtmlText(const xmlNode* node, std::string& out) {
  for (; node; node = node->next) {
    if (node->type == XML_TEXT_NODE || node->type == XML_CDATA_SECTION_NODE) {
      if (node->content) out += text(node->content);
    } else if (node->type == XML_ELEMENT_NODE) {
      const std::string_view name = text(node->name);
      if (name == "script" || name == "style") continue;
      const bool block = isBlock(name);
      // A mark goes on both sides of a block, so two neighbouring blocks have two marks between
      // them and text followed by a block has one.
      if (block) out += kBreak;
      if (name == "li") out += "• ";
      collectHtmlText(node->children, out);
      if (block) out += kBreak;
    }
  }
}

// Release notes as plain text: markup removed, runs of blanks made one; a block after a block
// starts a new line, with an empty line between when markup closes one and opens another.
std::string plainTextOfNotes(const std::string& notes) {
  if (notes.empty()) return {};
  // If no document comes back, the notes are used as they stand, markup included.
  XmlDocument html(htmlReadMemory(notes.data(), static_cast<int>(notes.size()), nullptr, "UTF-8",
                                  HTML_PARSE_NONET | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOIMPLIED),
                   &xmlFreeDoc);
  std::string raw;
  if (html) collectHtmlText(html->children, raw);
  else raw = notes;
  std::string result;
  int pendingBreaks = 0;
  bool pendingSpace = false;
  // Breaks and blanks are only noted until the next visible character, so none are written at the
  // start or end. "<p>One</p> <p>Two</p>" has two marks between the words; the blank is forgotten
  // at the second, and an empty line results. "One<p>Two</p>" has one mark and gets a single line
  // break.
  for (const char c : raw) {
    if (c == kBreak) {
      ++pendingBreaks;
      pendingSpace = false;
    } else if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      pendingSpace = true;
    } else {
      if (!result.empty()) {
        if (pendingBreaks > 0) result += pendingBreaks > 1 ? "\n\n" : "\n";
        else if (pendingSpace) result += ' ';
      }
      pendingBreaks = 0;
      pendingSpace = false;
      result += c;
    }
  }
  return result;
}

bool isWebPage(const std::string& address) {
  std::optional<foundation::Url> url = foundation::Url::fromString(address);
  return url && (url->scheme() == "http" || url->scheme() == "https") && !url->host().empty();
}

}  // namespace

std::optional<Appcast> Appcast::parse(std::string_view bytes, std::string* error) {
  auto fail = [error](std::string reason) {
    if (error) *error = std::move(reason);
    return std::nullopt;
  };
  // Tested before any parsing, and before the size is narrowed to `int` for libxml2.
  if (bytes.size() > kMaximumLength) return fail("the feed is longer than " + std::to_string(kMaximumLength) + " bytes");
  initializeOnce();
  ParserContext context(xmlNewParserCtxt(), &xmlFreeParserCtxt);
  if (!context) return fail("out of memory");
  // Recovery is not asked for, so malformed XML gives no document instead of a partial one.
  XmlDocument document(xmlCtxtReadMemory(context.get(), bytes.data(), static_cast<int>(bytes.size()), nullptr, nullptr,
                                         XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING),
                       &xmlFreeDoc);
  if (!document) {
    // The error belongs to `context`, so its message is copied while that is alive. Trimming
    // removes the newline that libxml2 puts at the end of its messages.
    const xmlError* detail = xmlCtxtGetLastError(context.get());
    std::string message = detail && detail->message ? trimmed(detail->message) : "unknown error";
    if (detail) message += " (line " + std::to_string(detail->line) + ")";
    return fail("the feed is not well-formed XML: " + message);
  }
  // Even an empty DOCTYPE leaves an internal subset on the document, so its mere presence refuses
  // the feed.
  if (document->intSubset || document->extSubset) return fail("the feed declares a document type, which is not allowed");
  const xmlNode* root = xmlDocGetRootElement(document.get());
  if (!root || !isElement(root, "rss")) return fail("the feed is not an RSS document");
  const xmlNode* channel = firstChild(root, "channel");
  if (!channel) return fail("the feed has no channel");

  Appcast appcast;
  for (const xmlNode* node = channel->children; node; node = node->next) {
    if (!isElement(node, "item")) continue;
    AppcastItem item;
    item.version = trimmed(ownText(firstChild(node, "version", kNamespace)));
    item.downloadPage = trimmed(ownText(firstChild(node, "link")));
    // One unusable item is skipped without failing the feed.
    if (item.version.empty() || !isWebPage(item.downloadPage)) continue;
    item.title = trimmed(ownText(firstChild(node, "title")));
    item.displayVersionString = trimmed(ownText(firstChild(node, "shortVersionString", kNamespace)));
    if (item.displayVersionString.empty()) item.displayVersionString = item.version;
    item.releaseNotes = plainTextOfNotes(ownText(firstChild(node, "description")));
    appcast._items.push_back(std::move(item));
  }
  // A feed that parses therefore has at least one item.
  if (appcast._items.empty()) return fail("the feed lists no release with a build number and a download page");
  return appcast;
}

const AppcastItem* Appcast::newestItem() const {
  const AppcastItem* newest = nullptr;
  for (const AppcastItem& item : _items) {
    // Only a strictly newer version replaces the current one, so among equal versions the one
    // listed first wins. The result points into `_items` and is valid only as long as that list
    // is.
    if (!newest || VersionComparator::compare(item.version, newest->version) > 0) newest = &item;
  }
  return newest;
}

}  // namespace updates
