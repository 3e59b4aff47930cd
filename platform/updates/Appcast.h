#pragma once
// The update feed: an RSS 2.0 document whose items each describe one release. An item carries,
// in the namespace kNamespace, its build number ("version", compared with the running
// CFBundleVersion) and the version shown to people ("shortVersionString"); the standard RSS
// elements give its title, its release notes ("description", text or HTML) and the web page it is
// downloaded from ("link", http or https). Items without a build number or download page are
// left out. Documents with a document type declaration are refused, so entities are never
// expanded and nothing outside the document is read.
//
//   <rss version="2.0" xmlns:update="https://quellora.orvexa.com/xml/update">
//     <channel><item>
//       <title>Quellora 1.2</title><update:version>120</update:version>
//       <update:shortVersionString>1.2</update:shortVersionString>
//       <description><![CDATA[<p>What is new</p>]]></description>
//       <link>https://quellora.orvexa.com/download</link>
//     </item></channel>
//   </rss>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updates {

struct AppcastItem {
  std::string title;
  std::string version;             // the build number
  std::string displayVersionString;  // shortVersionString, else the build number
  std::string releaseNotes;        // plain text (markup removed)
  std::string downloadPage;        // an absolute http or https URL
};

class Appcast {
 public:
  static constexpr const char* kNamespace = "https://quellora.orvexa.com/xml/update";
  // Longer feeds are refused before they are parsed.
  static constexpr std::size_t kMaximumLength = 4 * 1024 * 1024;

  // None with the reason in `error` when the bytes are no usable feed.
  static std::optional<Appcast> parse(std::string_view bytes, std::string* error);

  const std::vector<AppcastItem>& items() const { return _items; }
  // The item with the highest build number; none when there are no items.
  const AppcastItem* newestItem() const;

 private:
  std::vector<AppcastItem> _items;
};

}  // namespace updates
