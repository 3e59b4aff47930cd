/*
 * Pins down how Url parses, normalizes, resolves and extends URLs, mostly through tables of input
 * and expected text. Parsing normalizes, so the tests compare absoluteString() with the normalized
 * form and not with the input. Several tests also parse that text again and expect an equal Url,
 * which ties fileUrl() and appendingPathComponent() to the same form that fromString() produces.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "foundation/Format.h"
#include "foundation/Url.h"

namespace foundation {

// Lets googletest print a Url as text in failure messages. It is found by argument-dependent
// lookup, so it must be in the namespace of Url itself and not in the unnamed one below.
void PrintTo(const Url& url, std::ostream* os) { *os << url.absoluteString(); }

namespace {

// `absolute` is the normalized text. A missing host, query or fragment is expected as an empty
// string, while a missing port is nullopt.
struct ParseCase {
  const char* text;
  std::string absolute;
  std::string scheme, host;
  std::optional<int> port;
  std::string path, query, fragment;
};

// The table shows what normalizing changes: the scheme becomes lower case, dot segments go
// ("/a/../b" gives "/b"), an empty HTTP path becomes "/" and the file host "localhost" is dropped.
// The case of the host, an explicit port 80 and escapes such as %41 stay as written. URLs like
// "about:blank" have no host, and what follows the colon is their path.
TEST(UrlTest, ParsesAbsoluteUrls) {
  const ParseCase cases[] = {
      {"https://Music.example:8080/a/../b?q=1&r=%41#frag", "https://Music.example:8080/b?q=1&r=%41#frag", "https",
       "Music.example", 8080, "/b", "q=1&r=%41", "frag"},
      {"http://radio.example", "http://radio.example/", "http", "radio.example", std::nullopt, "/", "", ""},
      {"HTTP://radio.example/p", "http://radio.example/p", "http", "radio.example", std::nullopt, "/p", "", ""},
      {"http://[::1]:80/p", "http://[::1]:80/p", "http", "[::1]", 80, "/p", "", ""},
      {"file:///tmp/a%20b", "file:///tmp/a%20b", "file", "", std::nullopt, "/tmp/a%20b", "", ""},
      {"file://localhost/tmp/x", "file:///tmp/x", "file", "", std::nullopt, "/tmp/x", "", ""},
      {"about:blank", "about:blank", "about", "", std::nullopt, "blank", "", ""},
      {"spotify:track:6rqhFgbbKwnb9MLmUQDhG6", "spotify:track:6rqhFgbbKwnb9MLmUQDhG6", "spotify", "", std::nullopt,
       "track:6rqhFgbbKwnb9MLmUQDhG6", "", ""},
      {"mailto:a@b.example?subject=hi#x", "mailto:a@b.example?subject=hi#x", "mailto", "", std::nullopt, "a@b.example",
       "subject=hi", "x"},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const std::optional<Url> url = Url::fromString(c.text);
    ASSERT_TRUE(url);
    EXPECT_EQ(url->absoluteString(), c.absolute);
    EXPECT_EQ(url->scheme(), c.scheme);
    EXPECT_EQ(url->host(), c.host);
    EXPECT_EQ(url->port(), c.port);
    EXPECT_EQ(url->path(), c.path);
    EXPECT_EQ(url->query(), c.query);
    EXPECT_EQ(url->fragment(), c.fragment);
    EXPECT_EQ(url->isFileUrl(), c.scheme == "file");
  }
}

// Besides text without a valid scheme, this covers raw characters that need escaping (space,
// newline, non-ASCII, angle brackets), a second '#', broken percent escapes, a port above 65535
// and an HTTP URL without a host.
TEST(UrlTest, RejectsTextThatIsNoAbsoluteUrl) {
  const char* const texts[] = {
      "",
      "google.com",
      "/favicon.ico",
      "1http://x/",
      ":x",
      "http://a b/",
      "http://x/a b",
      "http://x/\xc3\xbc",
      "http://x/<script>",
      "http://x/a#b#c",
      "http://x/%zz",
      "http://x/%4",
      "http://x:99999/",
      "http://x/\n",
      "http://",
  };
  for (const char* text : texts) EXPECT_EQ(Url::fromString(text), std::nullopt) << text;
}

// An `expected` of nullopt means that resolving must fail.
struct ResolveCase {
  const char* base;
  const char* reference;
  std::optional<std::string> expected;
};

// What the reference leaves out comes from the base. "?q=2" keeps the path, "#top" keeps path and
// query, and an empty reference drops only the fragment. "../a" is taken from the folder
// "/player/", which gives "/a". A base such as "about:blank" has no hierarchy, so a path cannot be
// resolved against it.
TEST(UrlTest, ResolvesReferencesAgainstABase) {
  const char* page = "https://music.example/player/index.html?x=1#y";
  const ResolveCase cases[] = {
      {page, "/favicon.ico", "https://music.example/favicon.ico"},
      {page, "art.png", "https://music.example/player/art.png"},
      {page, "../a", "https://music.example/a"},
      {page, "?q=2", "https://music.example/player/index.html?q=2"},
      {page, "#top", "https://music.example/player/index.html?x=1#top"},
      {page, "", "https://music.example/player/index.html?x=1"},
      {page, "//cdn.example/i.png", "https://cdn.example/i.png"},
      {page, "http://other.example/p", "http://other.example/p"},
      {page, "about:blank", "about:blank"},
      {page, "a b", std::nullopt},
      {"http://localhost:9000/deep/page", "/favicon.ico", "http://localhost:9000/favicon.ico"},
      {"file:///usr/share/app/page.html", "style.css", "file:///usr/share/app/style.css"},
      {"about:blank", "/favicon.ico", std::nullopt},
  };
  for (const ResolveCase& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.reference);
    const std::optional<Url> base = Url::fromString(c.base);
    ASSERT_TRUE(base);
    const std::optional<Url> resolved = base->resolve(c.reference);
    // Stops the test on a mismatch, so `*c.expected` below is read only when it holds a value.
    ASSERT_EQ(resolved.has_value(), c.expected.has_value());
    if (resolved) {
      EXPECT_EQ(resolved->absoluteString(), *c.expected);
    }
  }
}

// Characters with a meaning in URLs are escaped byte by byte: the two UTF-8 bytes c3 bc become
// %C3%BC, and '%' becomes %25, so that decoding gives back the same name. Dot segments are removed
// and a trailing slash is kept.
TEST(UrlTest, FileUrlsEncodeAndDecodeTheirPath) {
  const struct {
    const char* path;
    const char* absolute;
    const char* filePath;
  } cases[] = {
      {"/tmp/Quellora/System/a.js", "file:///tmp/Quellora/System/a.js", "/tmp/Quellora/System/a.js"},
      {"/tmp/a b/\xc3\xbc#?%.txt", "file:///tmp/a%20b/%C3%BC%23%3F%25.txt", "/tmp/a b/\xc3\xbc#?%.txt"},
      {"/tmp/x/../y/./z", "file:///tmp/y/z", "/tmp/y/z"},
      {"/tmp/folder/", "file:///tmp/folder/", "/tmp/folder/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Url url = Url::fileUrl(c.path);
    EXPECT_TRUE(url.isFileUrl());
    EXPECT_EQ(url.absoluteString(), c.absolute);
    EXPECT_EQ(url.filePath(), c.filePath);
    EXPECT_EQ(Url::fromString(url.absoluteString()), url);
  }
}

TEST(UrlTest, RelativeFilePathStartsAtTheCurrentFolder) {
  const Url url = Url::fileUrl("downloads/song.mp3");
  EXPECT_EQ(url.filePath(), (std::filesystem::current_path() / "downloads/song.mp3").string());
}

// A "%00" would decode to a NUL, which ends a C string early and would make the path name another
// file.
TEST(UrlTest, FilePathOnlyForFileUrlsWithoutNul) {
  EXPECT_EQ(Url::fromString("http://x.example/a")->filePath(), std::nullopt);
  EXPECT_EQ(Url::fromString("file:///tmp/a%00.js")->filePath(), std::nullopt);
}

// The component goes at the end of the path, before any query or fragment: "/a?q=1#f" plus "b c"
// gives "/a/b%20c?q=1#f". Exactly one slash joins the two, whether or not the base ends in one. A
// '/' inside the component still separates folders, while '?' and '#' are escaped and so cannot
// start a query or fragment.
TEST(UrlTest, AppendsPathComponents) {
  const struct {
    const char* base;
    const char* component;
    const char* expected;
  } cases[] = {
      {"https://x.example/a?q=1#f", "b c", "https://x.example/a/b%20c?q=1#f"},
      {"file:///home/u/Quellora/", "System", "file:///home/u/Quellora/System"},
      {"http://x.example", "a/b.js", "http://x.example/a/b.js"},
      {"http://x.example/dir/", "?#", "http://x.example/dir/%3F%23"},
      {"about:blank", "x", "about:blank/x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.component);
    const Url appended = Url::fromString(c.base)->appendingPathComponent(c.component);
    EXPECT_EQ(appended.absoluteString(), c.expected);
    EXPECT_EQ(Url::fromString(c.expected), appended);
  }
  // Calls can be chained because each returns a Url, and a file URL stays one throughout.
  const Url folder = Url::fileUrl("/home/u/Quellora").appendingPathComponent("User").appendingPathComponent("a.js");
  EXPECT_EQ(folder.filePath(), "/home/u/Quellora/User/a.js");
}

// Two spellings of one address are equal once the scheme is in lower case and the empty path has
// become "/".
TEST(UrlTest, EqualityIsOnTheNormalizedText) {
  EXPECT_EQ(Url::fromString("http://x.example"), Url::fromString("HTTP://x.example/"));
  EXPECT_NE(Url::fromString("http://x.example/a"), Url::fromString("http://x.example/b"));
}

// A Url can be passed to format() directly for "%@", without converting it to a string first.
TEST(UrlTest, DescribesItselfAsItsAbsoluteString) {
  const Url url = *Url::fromString("http://radio.example/listen?id=4");
  EXPECT_EQ(format("Loading %@", url), "Loading http://radio.example/listen?id=4");
}

}  // namespace
}  // namespace foundation
