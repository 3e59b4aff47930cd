// Reading update feeds: the newest release, its notes as text, and feeds that are broken or
// hostile refused with their reason; and how version texts are ordered.
#include "updates/Appcast.h"

#include <gtest/gtest.h>

#include "FeedText.h"
#include "updates/VersionComparator.h"

namespace updates {
namespace {

using testing::feed;
using testing::feedItem;

// The newest item stands in the middle and has build 12, which plain text comparison would place
// before 9. Neither taking the first or last item nor comparing character by character would pass.
TEST(AppcastTest, TheNewestReleaseWinsWhateverTheOrder) {
  std::string error;
  auto appcast = Appcast::parse(feed(feedItem("9", "1.9", "https://example.org/1.9") +
                                     feedItem("12", "1.12", "https://example.org/1.12", "<p>Faster</p>") +
                                     feedItem("10", "1.10", "http://example.org/1.10")),
                                &error);
  ASSERT_TRUE(appcast) << error;
  // All three are kept, so a page address with plain http is accepted as well as https.
  ASSERT_EQ(appcast->items().size(), 3u);
  const AppcastItem* newest = appcast->newestItem();
  ASSERT_TRUE(newest);
  EXPECT_EQ(newest->version, "12");
  EXPECT_EQ(newest->displayVersionString, "1.12");
  EXPECT_EQ(newest->title, "Quellora 1.12");
  EXPECT_EQ(newest->downloadPage, "https://example.org/1.12");
  EXPECT_EQ(newest->releaseNotes, "Faster");
}

TEST(AppcastTest, ReleaseNotesLoseTheirMarkupButKeepTheirLines) {
  // The notes travel in a CDATA section, so the XML parser leaves their tags and entities alone
  // and it is the conversion to text that must handle them. Runs of spaces and line breaks shrink
  // to one space, list items get a bullet after a blank line, paragraphs end in one line break,
  // and script and style elements vanish with their content.
  struct Case {
    const char* notes;
    const char* text;
  } cases[] = {
      {"<h2>New</h2><ul><li>Speakers  remember\n their volume</li><li>Fewer <b>drop-outs</b></li></ul>",
       "New\n\n• Speakers remember their volume\n\n• Fewer drop-outs"},
      {"Plain text &amp; no markup", "Plain text & no markup"},
      {"<p>One</p><script>alert('x')</script><style>p{}</style><p>Two</p>", "One\nTwo"},
      {"<p>caf\xc3\xa9</p>", "caf\xc3\xa9"},
  };
  for (const Case& c : cases) {
    std::string error;
    auto appcast = Appcast::parse(feed(feedItem("2", "2", "https://example.org/", c.notes)), &error);
    ASSERT_TRUE(appcast) << c.notes << ": " << error;
    EXPECT_EQ(appcast->newestItem()->releaseNotes, c.text) << c.notes;
  }
}

// Only the last item survives. The others lack a build number, link to something that is not a web
// page, have a version element outside the update namespace, or hide the number in a nested
// element.
TEST(AppcastTest, ItemsWithoutABuildNumberOrWebPageAreLeftOut) {
  std::string error;
  auto appcast = Appcast::parse(
      feed(feedItem("", "1.0", "https://example.org/a") + feedItem("30", "3.0", "file:///etc/passwd") +
           feedItem("31", "3.1", "javascript:alert(1)") + feedItem("32", "3.2", "not a url") +
           "<item><version>40</version><link>https://example.org/wrong-namespace</link></item>" +
           "<item><update:version><b>41</b></update:version><link>https://example.org/nested</link></item>" +
           feedItem(" 7 ", "", " https://example.org/7 ")),
      &error);
  ASSERT_TRUE(appcast) << error;
  ASSERT_EQ(appcast->items().size(), 1u);
  // Spaces around the build number and link are trimmed, and the empty display version falls back
  // to the build number.
  EXPECT_EQ(appcast->items()[0].version, "7");
  EXPECT_EQ(appcast->items()[0].displayVersionString, "7");
  EXPECT_EQ(appcast->items()[0].downloadPage, "https://example.org/7");
}

TEST(AppcastTest, BrokenAndHostileFeedsAreRefusedWithTheirReason) {
  const std::string item = feedItem("2", "2", "https://example.org/");
  // The 120 bytes of the truncated feed end just before the closing bracket of the channel tag.
  // The feed that is too long is padded with spaces and otherwise well formed, so its length is
  // the only ground for refusing it.
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;
    // A second acceptable reason, for input that may be turned down at either of two stages; empty
    // means that only the first reason counts.
    std::string otherReason = "";
  } cases[] = {
      {"empty", "", "not well-formed XML"},
      {"truncated", feed(item).substr(0, 120), "not well-formed XML"},
      {"html page", "<html><body>Not found</body></html>", "not an RSS document"},
      {"no channel", "<rss version=\"2.0\"></rss>", "has no channel"},
      {"no items", feed(""), "lists no release"},
      {"external entity",
       "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY leak SYSTEM \"file:///etc/passwd\">]>"
       "<rss xmlns:update=\"https://quellora.orvexa.com/xml/update\"><channel><item><update:version>2"
       "</update:version><link>https://example.org/</link><description>&leak;</description></item></channel></rss>",
       "document type"},
      {"entity expansion",
       "<?xml version=\"1.0\"?><!DOCTYPE rss [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
       "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">"
       "<!ENTITY e \"&d;&d;&d;&d;&d;&d;&d;&d;&d;&d;\"><!ENTITY f \"&e;&e;&e;&e;&e;&e;&e;&e;&e;&e;\">]>"
       "<rss><channel><title>&f;&f;&f;&f;&f;&f;&f;&f;</title></channel></rss>",
       "document type", "not well-formed XML"},
      {"external document type", "<?xml version=\"1.0\"?><!DOCTYPE rss SYSTEM \"http://127.0.0.1:1/rss.dtd\">" + feed(item).substr(39),
       "document type"},
      {"too long", feed(item + std::string(Appcast::kMaximumLength, ' ')), "longer than"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Appcast::parse(c.bytes, &error)) << c.name;
    EXPECT_FALSE(error.empty()) << c.name;
    // Looks for a part of the message, so its wording may change around the reason. The empty
    // check keeps an unset second reason from matching everything, because find(\"\") succeeds on
    // each string.
    const bool named = error.find(c.reason) != std::string::npos ||
                       (!c.otherReason.empty() && error.find(c.otherReason) != std::string::npos);
    EXPECT_TRUE(named) << c.name << ": " << error;
  }
}

TEST(VersionComparatorTest, OrdersVersionsAsPeopleReadThem) {
  // Runs of digits count as numbers, so 1.10 follows 1.9. A further number makes a version newer
  // (1.2.1 after 1.2), while letters make it older (1.2 beta before 1.2), and a missing version
  // comes before 1.
  struct Case {
    const char* older;
    const char* newer;
  } cases[] = {
      {"1.9", "1.10"}, {"1.2", "1.2.1"}, {"9", "10"}, {"1.2 beta", "1.2"}, {"1.2b", "1.2.1"},
      {"1.2a", "1.2b"}, {"099", "100"}, {"1.0", "2"}, {"", "1"},
  };
  for (const Case& c : cases) {
    EXPECT_LT(VersionComparator::compare(c.older, c.newer), 0) << c.older << " < " << c.newer;
    // Comparing the other way round as well catches a comparator that answers the same whichever
    // side is newer.
    EXPECT_GT(VersionComparator::compare(c.newer, c.older), 0) << c.newer << " > " << c.older;
  }
  for (const char* same : {"1.2.3", "42", "007", ""}) EXPECT_EQ(VersionComparator::compare(same, same), 0) << same;
  // Leading zeros carry no weight, and in the next line neither does the choice of separator.
  EXPECT_EQ(VersionComparator::compare("7", "007"), 0);
  EXPECT_EQ(VersionComparator::compare("1.2", "1-2"), 0);
}

}  // namespace
}  // namespace updates
