/*
 * Checks that Path splits, joins and extends paths purely as strings, since none of the paths used
 * here has to exist. A table runs four splitting functions over the same inputs, and two further
 * tests cover appending components and extensions.
 */
#include <gtest/gtest.h>

#include "foundation/Path.h"

namespace foundation {
namespace {

struct PathCase {
  const char* path;
  const char* lastComponent;
  const char* withoutLastComponent;
  const char* extension;
  const char* withoutExtension;
};

TEST(PathTest, ComponentsAndExtensions) {
  // Only the last suffix counts, so "/x/y.tar.gz" gives "gz" and leaves "/x/y.tar". A trailing
  // slash is dropped before splitting. A dot in a folder's name, at the start of a name or at its
  // end doesn't begin an extension.
  const PathCase cases[] = {
      {"/x/y.tar.gz", "y.tar.gz", "/x", "gz", "/x/y.tar"},
      {"/x/a.JS", "a.JS", "/x", "JS", "/x/a"},
      {"/x/y/", "y", "/x", "", "/x/y"},
      {"/x.d/file", "file", "/x.d", "", "/x.d/file"},
      {"/home/.profile", ".profile", "/home", "", "/home/.profile"},
      {"name.", "name.", "", "", "name."},
      {"y", "y", "", "", "y"},
      {"/y", "y", "/", "", "/y"},
      {"/", "/", "/", "", "/"},
      {"Quellora.log", "Quellora.log", "", "log", "Quellora"},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(Path::lastPathComponent(c.path), c.lastComponent);
    EXPECT_EQ(Path::deletingLastPathComponent(c.path), c.withoutLastComponent);
    EXPECT_EQ(Path::pathExtension(c.path), c.extension);
    EXPECT_EQ(Path::deletingPathExtension(c.path), c.withoutExtension);
  }
}

TEST(PathTest, AppendingJoinsWithOneSeparator) {
  EXPECT_EQ(Path::appendingPathComponent("/a", "b"), "/a/b");
  EXPECT_EQ(Path::appendingPathComponent("/a/", "b"), "/a/b");
  EXPECT_EQ(Path::appendingPathComponent("/a", "/b"), "/a/b");
  EXPECT_EQ(Path::appendingPathComponent("/", "b"), "/b");
  EXPECT_EQ(Path::appendingPathComponent("", "b"), "b");
  EXPECT_EQ(Path::appendingPathComponent("/a", "Contents/Versions"), "/a/Contents/Versions");
  // An empty component adds no trailing separator.
  EXPECT_EQ(Path::appendingPathComponent("/a", ""), "/a");
}

TEST(PathTest, AppendingAnExtensionKeepsTheOldOne) {
  EXPECT_EQ(Path::appendingPathExtension("/x/Quellora.log", "zip"), "/x/Quellora.log.zip");
  // The trailing slash goes first, otherwise the suffix would become a name inside the folder.
  EXPECT_EQ(Path::appendingPathExtension("/x/dir/", "zip"), "/x/dir.zip");
  EXPECT_EQ(Path::appendingPathExtension("/x/a", ""), "/x/a");
}

}  // namespace
}  // namespace foundation
