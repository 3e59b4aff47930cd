/*
 * Feeds NUL-terminated text to a MessageFramer in differently cut chunks. append adds each
 * finished message to the caller's vector and keeps the unfinished rest for the next call.
 */
#include "cef/MessageFramer.h"

#include <gtest/gtest.h>

namespace cef {
namespace {

using Messages = std::vector<std::string>;

TEST(MessageFramerTest, SplitsAtEveryTerminatorAcrossChunks) {
  MessageFramer framer;
  Messages messages;
  // The length is given because a view made from the literal alone would stop at the first NUL. Of
  // the 12 bytes, 7 form the message, one ends it and 4 stay pending.
  EXPECT_TRUE(framer.append(std::string_view("{\"a\":1}\0{\"b\"", 12), messages));
  EXPECT_EQ(messages, Messages{"{\"a\":1}"});
  EXPECT_EQ(framer.pending(), 4u);
  EXPECT_TRUE(framer.append(std::string_view(":2}\0\0", 5), messages));
  // The second NUL in a row ends an empty message, which is delivered too.
  EXPECT_EQ(messages, (Messages{"{\"a\":1}", "{\"b\":2}", ""}));
  EXPECT_EQ(framer.pending(), 0u);
}

TEST(MessageFramerTest, ByteByByteGivesTheSameMessages) {
  const std::string stream = MessageFramer::frame("first") + MessageFramer::frame("second message");
  MessageFramer framer;
  Messages messages;
  for (char c : stream) framer.append(std::string_view(&c, 1), messages);
  EXPECT_EQ(messages, (Messages{"first", "second message"}));
}

TEST(MessageFramerTest, OversizedMessageIsDroppedAndFramingResumes) {
  MessageFramer framer(8);
  Messages messages;
  // Ten bytes exceed the limit of 8 before a terminator is seen. The rest is discarded up to the
  // next NUL, after which "ok" is read normally.
  EXPECT_FALSE(framer.append("0123456789", messages));
  EXPECT_EQ(framer.pending(), 0u);
  EXPECT_TRUE(framer.append("abc", messages));  // still the oversized one: discarded
  EXPECT_TRUE(framer.append(std::string_view("\0ok\0", 4), messages));
  EXPECT_EQ(messages, Messages{"ok"});
}

TEST(MessageFramerTest, FrameAppendsOneTerminator) {
  EXPECT_EQ(MessageFramer::frame("x"), std::string("x\0", 2));
}

}  // namespace
}  // namespace cef
