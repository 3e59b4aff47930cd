/*
 * Joins RSS text from raw strings without escaping, so tests can put in unusual or malformed
 * values.
 */
#pragma once
// Update feeds for the tests: an RSS document around the given items.

#include <string>

namespace updates::testing {

// Empty notes leave out the description element altogether, while an empty version or link still
// yields an empty element.
inline std::string feedItem(const std::string& version, const std::string& shortVersion, const std::string& link,
                            const std::string& notes = "") {
  return "<item><title>Quellora " + shortVersion + "</title><update:version>" + version +
         "</update:version><update:shortVersionString>" + shortVersion + "</update:shortVersionString>" +
         (notes.empty() ? "" : "<description><![CDATA[" + notes + "]]></description>") + "<link>" + link +
         "</link></item>";
}

inline std::string feed(const std::string& items) {
  // This declaration with its line break is 39 bytes long, and AppcastTest cuts off exactly that
  // many to put another in its place.
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<rss version=\"2.0\" xmlns:update=\"https://quellora.orvexa.com/xml/update\"><channel>"
         "<title>Quellora</title>" +
         items + "</channel></rss>\n";
}

}  // namespace updates::testing
