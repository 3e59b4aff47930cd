/*
 * Checks notifications between processes, with real child processes on the other side and one
 * socket file per observing process in a shared folder. The fixture gives each test its own
 * runtime folder, so that this process and its children meet in the same place and see no one
 * else's sockets. Children report over standard output, which the tests compare line by line, and
 * log to one error file, which the tests count. An observing child must have printed "ready"
 * before anything is posted, since a post reaches only sockets that exist at that moment.
 */
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <csignal>
#include <filesystem>
#include <future>
#include <fstream>
#include <sstream>

#include "ChildProcess.h"
#include "foundation/DistributedNotificationCenter.h"
#include "foundation/NotificationDatagram.h"
#include "foundation/RunLoop.h"

using namespace std::chrono_literals;
using foundation::DistributedNotificationCenter;
using foundation::NotificationDatagram;
using foundation::RunLoop;
namespace fs = std::filesystem;

namespace {

constexpr const char* kStart = "com.orvexa.Quellora.TransmitterStart";
constexpr const char* kStop = "com.orvexa.Quellora.TransmitterStop";

// A private XDG_RUNTIME_DIR per test; the centre under test uses the folder children use by default.
class DistributedNotificationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/dnc-test-XXXXXX";
    // Fills in the X characters in place and creates the folder for its owner alone.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    _runtime = pattern;
    // Only the path is set here. The folder itself does not exist until a centre or a child makes
    // it.
    _folder = _runtime + "/distributed-notifications";
    _errors = _runtime + "/child-errors.log";
  }
  void TearDown() override { fs::remove_all(_runtime); }

  std::unique_ptr<ChildProcess> spawn(const std::vector<std::string>& arguments) {
    auto child = std::make_unique<ChildProcess>(_runtime, arguments, _errors);
    EXPECT_TRUE(child->started());
    return child;
  }
  // Waits for the child's "ready" line.
  std::unique_ptr<ChildProcess> spawnReady(const std::vector<std::string>& arguments) {
    auto child = spawn(arguments);
    EXPECT_EQ(child->readLine(), "ready");
    return child;
  }
  std::vector<std::string> socketFiles() const {
    std::vector<std::string> names;
    // Before the first observer there may be no folder, which counts as no sockets.
    if (fs::exists(_folder))
      for (const auto& entry : fs::directory_iterator(_folder)) names.push_back(entry.path().filename());
    // Directory order is unspecified, so the names are sorted to make results comparable.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Counts lines, not occurrences, over all children of the test, as they append to the same file.
  // A missing file gives 0.
  int countInErrors(const std::string& text) const {
    std::ifstream file(_errors);
    int count = 0;
    for (std::string line; std::getline(file, line);)
      if (line.find(text) != std::string::npos) ++count;
    return count;
  }

  std::string _runtime;
  std::string _folder;
  std::string _errors;
};

// Sends one datagram past the centre's own checks, so that malformed bytes can reach an observer.
// An empty string counts as sent, since sendto returns 0 and the size is 0.
bool sendRaw(const std::string& path, const std::string& bytes) {
  const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address starts zeroed and one byte is held back, so the path stays terminated; a longer
  // path would be cut.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  const bool sent = ::sendto(socket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                             sizeof address) == static_cast<ssize_t>(bytes.size());
  ::close(socket);
  return sent;
}

}  // namespace

TEST_F(DistributedNotificationTest, AnotherProcessObservesWhatThisOnePosts) {
  auto child = spawnReady({"observe", kStart, kStop});
  DistributedNotificationCenter center(_folder);
  EXPECT_TRUE(center.post(kStart, "42"));
  EXPECT_EQ(child->readLine(), std::string("got ") + kStart + " 42 main=1");
  EXPECT_TRUE(center.post("com.orvexa.Unobserved", "1"));
  EXPECT_TRUE(center.post(kStop, ""));
  // The child prints in order of arrival, so a delivered unobserved name would have shown up as
  // this line. The empty object leaves two spaces before "main".
  EXPECT_EQ(child->readLine(), std::string("got ") + kStop + "  main=1") << "the unobserved name was delivered";
  EXPECT_TRUE(center.post(kStop, "quit"));
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(DistributedNotificationTest, ThisProcessObservesWhatAnotherPostsOnItsMainThread) {
  DistributedNotificationCenter center(_folder);
  std::vector<std::string> objects;
  bool onMainThread = false;
  ASSERT_NE(center.addObserver(kStart, [&](const std::string& name, const std::string& object) {
    EXPECT_EQ(name, kStart);
    onMainThread = RunLoop::isMainThread();
    objects.push_back(object);
  }), 0u);
  // Started without waiting for "ready": its exit is what shows that the post was made.
  auto poster = spawn({"post", kStart, "7"});
  EXPECT_EQ(poster->wait(), 0);
  // The poster is already gone when the loop starts here, so the notification must survive its
  // sender.
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return !objects.empty(); }, 10s));
  EXPECT_EQ(objects, std::vector<std::string>{"7"});
  EXPECT_TRUE(onMainThread);
}

TEST_F(DistributedNotificationTest, PostReachesThisProcessAndStopsAfterRemoval) {
  DistributedNotificationCenter center(_folder);
  int calls = 0;
  const auto token = center.addObserver(kStop, [&](const std::string&, const std::string&) { ++calls; });
  ASSERT_NE(token, 0u);
  EXPECT_EQ(socketFiles().size(), 1u);
  EXPECT_TRUE(center.post(kStop, "1"));
  EXPECT_TRUE(RunLoop::main().runUntil([&] { return calls == 1; }, 10s));
  center.removeObserver(token);
  // Posting succeeds even though nobody observes the name any more.
  EXPECT_TRUE(center.post(kStop, "2"));
  RunLoop::main().runFor(100ms);
  EXPECT_EQ(calls, 1);
}

TEST_F(DistributedNotificationTest, SocketsOfDeadProcessesAreRemovedAndDoNotBlockPosting) {
  auto dying = spawnReady({"observe", kStart});
  const auto dyingSockets = socketFiles();
  ASSERT_EQ(dyingSockets.size(), 1u);
  // A killed process cannot clean up, so its socket file stays behind.
  dying->kill();
  // Waits for the reaping, so that the dead child's socket is closed before anything is posted.
  ASSERT_TRUE(dying->wait().has_value());
  // A socket file nobody serves: bound once, then closed.
  {
    const int socket = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = _folder + "/1-abandoned.socket";
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(socket);
  }
  auto live = spawnReady({"observe", kStart});
  // The dead child's, the abandoned one and the live one: starting an observer does not clean the
  // folder, so what disappears below is removed by the post.
  ASSERT_EQ(socketFiles().size(), 3u);

  DistributedNotificationCenter center(_folder);
  EXPECT_TRUE(center.post(kStart, "5"));
  EXPECT_EQ(live->readLine(), std::string("got ") + kStart + " 5 main=1");
  const auto left = socketFiles();
  ASSERT_EQ(left.size(), 1u);
  EXPECT_NE(left[0], dyingSockets[0]);
  // Socket names begin with the owner's process id and a dash, so process 812 would own "812-...".
  // Searching backwards from position 0 makes this a prefix test.
  EXPECT_EQ(left[0].rfind(std::to_string(live->pid()) + "-", 0), 0u) << left[0];
}

TEST_F(DistributedNotificationTest, PostingNeverWaitsForASuspendedObserver) {
  auto child = spawnReady({"observe", "Ping"});
  // A stopped process keeps its socket open but reads nothing, so its queue fills up.
  ASSERT_EQ(::kill(child->pid(), SIGSTOP), 0);
  DistributedNotificationCenter center(_folder);
  // Far more than a socket queues: a blocking send would hang here once the queue is full.
  auto posting = std::async(std::launch::async, [&] {
    for (int i = 0; i < 1500; ++i)
      if (!center.post("Ping", std::to_string(i))) return false;
    return true;
  });
  const bool finished = posting.wait_for(60s) == std::future_status::ready;
  ::kill(child->pid(), SIGCONT);
  // The child was resumed before this check because leaving the test destroys the future, which
  // waits for its thread; a sender stuck on a full queue could then move again.
  ASSERT_TRUE(finished);
  EXPECT_TRUE(posting.get());
  // The suspended observer still gets what fitted in its queue, in order, once it runs again.
  EXPECT_EQ(child->readLine(), "got Ping 0 main=1");
  EXPECT_EQ(child->readLine(), "got Ping 1 main=1");
}

// Far more than a socket's queue holds, posted while the observer's main queue is busy: every
// one arrives, in order, once the main queue runs again.
TEST_F(DistributedNotificationTest, AFloodReachesABusyObserverWhole) {
  constexpr int kCount = 2000;
  auto child = spawnReady({"observe-busy", "1500", "Ping"});
  auto poster = spawn({"post-many", "Ping", "n", std::to_string(kCount)});
  // The poster must get all its posts out and exit by itself, before the test reads any of the
  // child's output.
  EXPECT_EQ(poster->wait(60s), 0);
  for (int i = 0; i < kCount; ++i) {
    const auto line = child->readLine(20s);
    ASSERT_TRUE(line) << "nothing after " << i;
    // Comparing the number on every line catches loss, duplicates and reordering alike: the lines
    // run from n0 to n1999.
    ASSERT_EQ(*line, "got Ping n" + std::to_string(i) + " main=1");
  }
  // Both children log to the same file, so this covers the poster, which must not have given up on
  // the busy observer.
  EXPECT_EQ(countInErrors("is not reading"), 0);
}

TEST_F(DistributedNotificationTest, AReceiverThatStopsReadingIsLoggedOnce) {
  auto child = spawnReady({"observe", "Ping"});
  ASSERT_EQ(::kill(child->pid(), SIGSTOP), 0);
  // The posts run in a child of their own so that its log can be counted.
  auto poster = spawn({"post-many", "Ping", "a", "300"});
  EXPECT_EQ(poster->wait(), 0);
  // 300 posts go to the same stopped receiver, yet the log holds one line instead of one per
  // failed send.
  EXPECT_EQ(countInErrors("is not reading"), 1);
  ::kill(child->pid(), SIGCONT);
  EXPECT_EQ(child->readLine(), "got Ping a0 main=1");
}

TEST_F(DistributedNotificationTest, MalformedAndOversizedDatagramsAreDroppedAndTheObserverGoesOn) {
  auto child = spawnReady({"observe", "Ping"});
  // The child's is the only socket in the folder, as this process has no observer yet, so its path
  // can be addressed directly.
  const auto sockets = socketFiles();
  ASSERT_EQ(sockets.size(), 1u);
  const std::string path = _folder + "/" + sockets[0];
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL bytes; a plain literal turned into a string would end at
  // the first one, leaving just "dnote/1" of most entries.
  const std::string bad[] = {
      ""s,                                                // empty
      "hello"s,                                           // no tag
      "dnote/1"s,                                         // tag only
      "dnote/1\0Ping"s,                                   // no object separator
      "dnote/1\0\0object"s,                               // empty name
      "dnote/1\0Ping\0ob\0ject"s,                         // NUL inside the object
      "dnote/2\0Ping\0x"s,                                // another tag
      "dnote/1\0Ping\0"s + std::string(5000, 'x'),        // oversized
      "dnote/1\0"s + std::string(300, 'n') + "\0x"s,      // name too long
  };
  for (const std::string& datagram : bad) ASSERT_TRUE(sendRaw(path, datagram));
  DistributedNotificationCenter center(_folder);
  EXPECT_TRUE(center.post("Ping", "ok"));
  EXPECT_EQ(child->readLine(), "got Ping ok main=1");  // and nothing from the bad ones before it
  // The valid notification was sent last and has been printed, so the nine before it have been
  // handled and their nine log lines can be counted.
  EXPECT_EQ(countInErrors("DistributedNotificationCenter: dropped"), static_cast<int>(std::size(bad)));
  EXPECT_TRUE(center.post("Ping", "quit"));
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(DistributedNotificationTest, ProcessThatNeverRunsItsLoopIsServedByThePrivateThread) {
  auto child = spawn({"observe-private", "Ping"});
  // The child reports that its initial thread is not the main one. The next lines show main-queue
  // tasks and timers running all the same, and later a handler that does count as being on the
  // main thread.
  EXPECT_EQ(child->readLine(), "initial main=0");
  EXPECT_EQ(child->readLine(), "ready");
  EXPECT_EQ(child->readLine(), "main-queue-task");
  EXPECT_EQ(child->readLine(), "main-queue-timer");
  DistributedNotificationCenter center(_folder);
  EXPECT_TRUE(center.post("Ping", "1"));
  EXPECT_EQ(child->readLine(), "got Ping 1 main=1");
  EXPECT_TRUE(center.post("Ping", "quit"));
  EXPECT_EQ(child->wait(), 0);
}

TEST_F(DistributedNotificationTest, RefusesInvalidPostsAndFoldersOthersCouldEnter) {
  DistributedNotificationCenter center(_folder);
  EXPECT_FALSE(center.post("", "x"));
  // One character over each limit is refused, while a name and object of exactly the maximum
  // lengths are accepted below.
  EXPECT_FALSE(center.post(std::string(DistributedNotificationCenter::kMaxNameLength + 1, 'n'), "x"));
  EXPECT_FALSE(center.post("Name", std::string(DistributedNotificationCenter::kMaxObjectLength + 1, 'o')));
  // The explicit length of 5 keeps the NUL inside the name; without it the string would be the
  // valid name "Na".
  EXPECT_FALSE(center.post(std::string("Na\0me", 5), "x"));
  EXPECT_TRUE(center.post(std::string(DistributedNotificationCenter::kMaxNameLength, 'n'),
                          std::string(DistributedNotificationCenter::kMaxObjectLength, 'o')));

  const std::string open = _runtime + "/open";
  ASSERT_EQ(::mkdir(open.c_str(), 0755), 0);
  // The mode given to mkdir is reduced by the process's umask, so it is set again to be exactly
  // 0755.
  ASSERT_EQ(::chmod(open.c_str(), 0755), 0);
  DistributedNotificationCenter exposed(open);
  // Token 0 means that no observer was added. The folder must also stay empty, so the refusal has
  // to come before any socket is created.
  EXPECT_EQ(exposed.addObserver("Name", [](const std::string&, const std::string&) {}), 0u);
  EXPECT_FALSE(exposed.post("Name", "x"));
  EXPECT_TRUE(fs::is_empty(open));

  // A relative folder would depend on each process's working directory, so two processes might not
  // meet in it.
  DistributedNotificationCenter relative("relative/folder");
  EXPECT_FALSE(relative.post("Name", "x"));
}

TEST_F(DistributedNotificationTest, LargestNotificationCrossesIntact) {
  const std::string name(DistributedNotificationCenter::kMaxNameLength, 'n');
  const std::string object(DistributedNotificationCenter::kMaxObjectLength, 'o');
  auto child = spawnReady({"observe", name});
  DistributedNotificationCenter center(_folder);
  EXPECT_TRUE(center.post(name, object));
  // Both parts are at their limits together, so a datagram or buffer sized too small would show up
  // as a cut or missing line.
  EXPECT_EQ(child->readLine(), "got " + name + " " + object + " main=1");
}

TEST(DistributedNotificationFolderTest, DefaultFolderFollowsTheRuntimeFolder) {
  const char* saved = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointer from getenv may no longer be valid once setenv changes the
  // variable.
  const std::string keep = saved ? saved : "";
  ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
  EXPECT_EQ(DistributedNotificationCenter::defaultFolder(), "/run/user/4242/distributed-notifications");
  ::setenv("XDG_RUNTIME_DIR", "not/absolute", 1);
  // A relative value is treated like an unset one: both fall back to a folder under /tmp that
  // carries the user id, so users do not share it.
  EXPECT_EQ(DistributedNotificationCenter::defaultFolder(),
            "/tmp/distributed-notifications-" + std::to_string(::geteuid()));
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(DistributedNotificationCenter::defaultFolder(),
            "/tmp/distributed-notifications-" + std::to_string(::geteuid()));
  // Restored only if it was set before; otherwise the unsetenv above has already left the right
  // state.
  if (saved) ::setenv("XDG_RUNTIME_DIR", keep.c_str(), 1);
}

TEST(NotificationDatagramTest, RoundTripsAndRejectsWhatIsNotOneNotification) {
  using namespace std::string_literals;
  const auto decoded = NotificationDatagram::decode(NotificationDatagram::encode("Start", "12"));
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->name, "Start");
  EXPECT_EQ(decoded->object, "12");
  // An empty object is valid and must come back as empty, whereas an empty name is refused.
  const auto empty = NotificationDatagram::decode(NotificationDatagram::encode("Start", ""));
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->object, "");
  // The valid form is the tag, a NUL, the name, a NUL and the object. These have nothing after the
  // tag's NUL, no NUL after the tag, a wrong tag, and one NUL too many.
  for (const std::string& bytes : {"dnote/1\0"s, "dnote/1Start\0x"s, "xnote/1\0Start\0x"s, "dnote/1\0Sta\0r\0t"s})
    EXPECT_FALSE(NotificationDatagram::decode(bytes).has_value()) << bytes;
}
