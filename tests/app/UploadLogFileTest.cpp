/*
 * Exercises UploadLogFile against a local HTTP server that keeps the requests it gets. The fixture
 * points two environment variables at its own bundle and data home, resets the main bundle and
 * writes a one-line log into the per-user folder; the upload then zips that log beside the
 * original and posts the archive. The tests read both ends: the archive on disk, the request as it
 * reached the server, and the reply text that comes back as the return value.
 */
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "FixtureBundle.h"
#include "app/Logging.h"
#include "foundation/Bundle.h"
#include "url/TestHttpServer.h"

namespace quellora {
namespace {

using foundation::testing::TestHttpServer;
using testing::FixtureBundle;
using testing::readText;

class UploadLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUELLORA_BUNDLE", _fixture.bundle().c_str(), 1);
    ::setenv("XDG_DATA_HOME", _fixture.dataHome().c_str(), 1);
    // Comes after both variables are set, so that a main bundle found earlier in the process does
    // not outlive the switch to the fixture.
    foundation::Bundle::resetMainForTesting();
    std::filesystem::create_directories(_fixture.perUserFolder());
    std::ofstream(_fixture.perUserFolder() / "Quellora.log") << "a line of the log\n";
  }
  void TearDown() override {
    ::unsetenv("QUELLORA_BUNDLE");
    ::unsetenv("XDG_DATA_HOME");
    foundation::Bundle::resetMainForTesting();
  }
  FixtureBundle _fixture;
};

TEST_F(UploadLogFileTest, PostsTheZippedLogAsAMultipartForm) {
  TestHttpServer server([](const std::string&) { return TestHttpServer::reply("200 OK", "Thanks for the log"); });

  EXPECT_EQ(UploadLogFile(server.url("/post.php")), "Thanks for the log");

  const std::string archive = readText(_fixture.perUserFolder() / "Quellora.log.zip");
  // A zip local file header takes 30 bytes before the file name, and it starts with the four bytes
  // checked next.
  ASSERT_GT(archive.size(), 30u);
  EXPECT_EQ(archive.substr(0, 4), "PK\x03\x04");
  EXPECT_NE(archive.find("Quellora.log"), std::string::npos);  // stored without its folder

  ASSERT_EQ(server.requests().size(), 1u);
  const std::string request = server.requests().front();
  EXPECT_EQ(request.rfind("POST /post.php HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nContent-Type: multipart/form-data; boundary=0xKhTmLbOuNdArY\r\n"), std::string::npos);
  const std::string body = request.substr(request.find("\r\n\r\n") + 4);
  // std::string compares by length, so zero bytes inside the archive do not cut the comparison
  // short.
  EXPECT_EQ(body,
            "--0xKhTmLbOuNdArY\r\n"
            "Content-Disposition: form-data; name=\"UserFile\"; filename=\"test.bin\"\r\n\r\n" +
                archive + "\r\n--0xKhTmLbOuNdArY--\r\n");
}

TEST_F(UploadLogFileTest, NoReplyGivesNone) {
  int port = 0;
  {
    // Lives just long enough to obtain a port; once the scope ends this server no longer listens
    // there, so the upload gets no answer.
    TestHttpServer closed([](const std::string&) { return std::nullopt; });
    port = closed.port();
  }
  EXPECT_EQ(UploadLogFile("http://127.0.0.1:" + std::to_string(port) + "/post.php"), std::nullopt);

  TestHttpServer empty([](const std::string&) { return TestHttpServer::reply("200 OK", ""); });
  // A 200 with an empty body counts as no reply as well.
  EXPECT_EQ(UploadLogFile(empty.url("/post.php")), std::nullopt);
}

TEST_F(UploadLogFileTest, WithoutAPerUserFolderNothingIsZippedOrSent) {
  // A file where the folder should be: there is no per-user folder.
  std::filesystem::remove_all(_fixture.perUserFolder());
  std::ofstream(_fixture.perUserFolder()) << "not a folder";
  // An archive an earlier run left in the working folder must not go out.
  const std::filesystem::path working = _fixture.dataHome() / "working";
  std::filesystem::create_directories(working);
  std::ofstream(working / "Quellora.log.zip") << "stale";
  std::ofstream(working / ".zip") << "stale";
  const std::filesystem::path previous = std::filesystem::current_path();
  std::filesystem::current_path(working);
  TestHttpServer server([](const std::string&) { return TestHttpServer::reply("200 OK", "Thanks for the log"); });

  const auto reply = UploadLogFile(server.url("/post.php"));
  // The current folder belongs to the whole process, so it goes back before the checks and the
  // fixture's teardown.
  std::filesystem::current_path(previous);
  EXPECT_EQ(reply, std::nullopt);
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(readText(working / ".zip"), "stale");
  EXPECT_EQ(readText(working / "Quellora.log.zip"), "stale");
}

}  // namespace
}  // namespace quellora
