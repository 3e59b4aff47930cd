/*
 * Checks when a descriptor source calls its handler, on which queue, and when the calls stop. Most
 * cases share a fixture that owns a pipe: the test writes to one end and watches the other.
 * Handlers on a serial queue run on another thread, so those tests poll atomics with waitFor;
 * handlers on the main queue run only while the test drives RunLoop::main(), so plain variables
 * are enough there.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "foundation/DescriptorSource.h"
#include "foundation/DispatchQueue.h"
#include "foundation/RunLoop.h"

using namespace std::chrono_literals;
using foundation::DescriptorSource;
using foundation::DispatchQueue;
using foundation::RunLoop;

namespace {

constexpr auto kPatience = 10s;

class DescriptorSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::pipe2(_pipe, O_CLOEXEC), 0); }
  // Runs even when SetUp failed, in which case both entries are still -1 and are skipped.
  void TearDown() override {
    for (int fd : _pipe)
      if (fd >= 0) ::close(fd);
  }
  void write(std::string_view bytes) { ASSERT_EQ(::write(_pipe[1], bytes.data(), bytes.size()), ssize_t(bytes.size())); }
  int readEnd() const { return _pipe[0]; }

  int _pipe[2] = {-1, -1};
};

// Blocks the calling thread without running the main loop, so it suits only conditions that other
// threads bring about.
bool waitFor(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

}  // namespace

TEST_F(DescriptorSourceTest, CallsAgainWhileDataIsLeftUnreadOnTheGivenQueue) {
  auto queue = DispatchQueue::serial("test.source");
  std::string received;
  std::atomic<int> calls{0};
  std::atomic<bool> offQueue{false};
  auto source = DescriptorSource::create(readEnd(), DescriptorSource::Event::Readable, *queue, [&] {
    if (!queue->isCurrent()) offQueue = true;
    char byte;
    if (::read(readEnd(), &byte, 1) == 1) received += byte;  // one byte per call
    ++calls;
  });
  ASSERT_NE(source, nullptr);
  write("hello");
  // The handler appends before it counts, so five calls mean that all five bytes of "hello" have
  // been stored, one per call.
  ASSERT_TRUE(waitFor([&] { return calls >= 5; }));
  source->cancel();  // waits for a call in progress, so `received` is settled
  EXPECT_EQ(received, "hello");
  EXPECT_FALSE(offQueue);
}

TEST_F(DescriptorSourceTest, DataWrittenBeforeTheSourceExistsIsReported) {
  write("x");
  std::atomic<bool> fired{false};
  // The byte is already in the pipe, so no new write comes to wake the source: it has to notice
  // the existing state.
  auto source = DescriptorSource::create(readEnd(), DescriptorSource::Event::Readable, DispatchQueue::main(), [&] {
    char byte;
    (void)::read(readEnd(), &byte, 1);
    fired = true;
  });
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired.load(); }, kPatience));
}

TEST_F(DescriptorSourceTest, CancelInsideTheHandlerStopsFurtherCalls) {
  int calls = 0;
  std::shared_ptr<DescriptorSource> source;
  // The handler captures the variable by reference and uses it safely, because main-queue handlers
  // cannot run before the loop is driven below, after the assignment.
  source = DescriptorSource::create(readEnd(), DescriptorSource::Event::Readable, DispatchQueue::main(), [&] {
    ++calls;
    source->cancel();  // leaves the data unread: a live source would be called again at once
  });
  ASSERT_NE(source, nullptr);
  write("abc");
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return calls > 0; }, kPatience));
  // Gives a source that was still live 100 ms in which to raise calls above 1.
  RunLoop::main().runFor(100ms);
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(source->isCancelled());
  // The descriptor is still the caller's and still open.
  char bytes[3];
  EXPECT_EQ(::read(readEnd(), bytes, 3), 3);
}

TEST_F(DescriptorSourceTest, CancelFromAnotherThreadWaitsForTheCallInProgress) {
  auto queue = DispatchQueue::serial("test.source");
  std::atomic<bool> inHandler{false};
  std::atomic<int> calls{0};
  auto source = DescriptorSource::create(readEnd(), DescriptorSource::Event::Readable, *queue, [&] {
    inHandler = true;
    std::this_thread::sleep_for(100ms);
    ++calls;
    inHandler = false;
  });
  ASSERT_NE(source, nullptr);
  write("z");  // never read: the source keeps firing until cancelled
  ASSERT_TRUE(waitFor([&] { return inHandler.load(); }));
  source->cancel();
  EXPECT_FALSE(inHandler) << "cancel returned while the handler was still running";
  const int callsAtCancel = calls;
  // Each call takes about 100 ms, so 250 ms leaves room for two more if the source were still
  // firing.
  std::this_thread::sleep_for(250ms);
  EXPECT_EQ(calls.load(), callsAtCancel);
}

TEST_F(DescriptorSourceTest, DestroyingTheSourceCancelsIt) {
  std::atomic<int> calls{0};
  auto source = DescriptorSource::create(readEnd(), DescriptorSource::Event::Readable, DispatchQueue::main(),
                                         [&] { ++calls; });
  ASSERT_NE(source, nullptr);
  // Released before the write, so the data arrives when no source is left to report it.
  source.reset();
  write("q");
  RunLoop::main().runFor(100ms);
  EXPECT_EQ(calls.load(), 0);
}

TEST(DescriptorSourceWritableTest, ReportsWritableSocket) {
  int pair[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  bool fired = false;
  std::shared_ptr<DescriptorSource> source;
  // Nothing has been sent, so the socket has buffer space and is writable from the start.
  // Cancelling ends the calls, as that state would last.
  source = DescriptorSource::create(pair[0], DescriptorSource::Event::Writable, DispatchQueue::main(), [&] {
    fired = true;
    source->cancel();
  });
  ASSERT_NE(source, nullptr);
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return fired; }, kPatience));
  ::close(pair[0]);
  ::close(pair[1]);
}

TEST(DescriptorSourceRefusalTest, RefusesWhatCannotBeWatched) {
  char path[] = "/tmp/descriptor-source-XXXXXX";
  const int file = ::mkstemp(path);
  ASSERT_GE(file, 0);
  ::unlink(path);
  const auto handler = [] {};
  // A regular file, a negative number and a number far above the descriptors opened here must each
  // give null instead of a source.
  EXPECT_EQ(DescriptorSource::create(file, DescriptorSource::Event::Readable, DispatchQueue::main(), handler), nullptr);
  EXPECT_EQ(DescriptorSource::create(-1, DescriptorSource::Event::Readable, DispatchQueue::main(), handler), nullptr);
  EXPECT_EQ(DescriptorSource::create(1000000, DescriptorSource::Event::Readable, DispatchQueue::main(), handler),
            nullptr);
  ::close(file);
}
