// The built program itself: it reads the shipped config file, says where it listens, answers,
// and ends cleanly on SIGTERM; wrong flags end it at once with the reason.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "service_test_support.hpp"

using namespace tovrin::service::testing;
namespace fs = std::filesystem;

namespace {

// A started copy of the program, with the parent's read ends of its two output pipes.
struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  int err = -1;  // its standard error
};

Child start(const std::vector<std::string>& args) {
  int out[2];
  int err[2];
  // O_CLOEXEC keeps these pipe ends out of the program; only the copies dup2 puts on descriptors 1
  // and 2 survive the exec, since dup2 does not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    std::vector<char*> argv;
    std::string bin = TOVRIN_SERVICE_BIN;
    // execv takes non-const char pointers, so the path and the arguments are copied into strings
    // the child owns; argv ends with a null pointer.
    argv.push_back(bin.data());
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(bin.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  // The parent has closed its write ends, so reads on these descriptors end once the child exits.
  return {pid, out[0], err[0]};
}

// Reads from fd until the text holds a newline or the stream ends.
std::string read_line(int fd) {
  std::string text;
  char c;
  // One byte per read, so nothing after the newline is taken from the pipe.
  while (::read(fd, &c, 1) == 1) {
    if (c == '\n') break;
    text.push_back(c);
  }
  return text;
}

std::string read_rest(int fd) {
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
  return text;
}

int wait_exit(pid_t pid) {
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal reports 128 plus the signal's number, as shells do, so it is never
  // taken for a clean exit.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(Program, ServesWithTheShippedConfigAndStopsOnSigterm) {
  char pattern[] = "/tmp/tovrin-service-bin-XXXXXX";
  // mkdtemp fills in the X's of the buffer in place and returns it.
  const fs::path dir = ::mkdtemp(pattern);
  std::ofstream(dir / "manifest.json") << R"({"version":"1.2.0","notes":["One"]})";

  // Port 0 lets the program take any free port; the first line it writes names the port.
  Child child = start({"--config", TOVRIN_SERVICE_CONFIG, "--port", "0", "--manifest", (dir / "manifest.json").string()});
  const std::string line = read_line(child.out);
  std::smatch m;
  ASSERT_TRUE(std::regex_match(line, m, std::regex(R"(tovrin-service listening on http://127\.0\.0\.1:(\d+))"))) << line;
  httplib::Client client("127.0.0.1", std::stoi(m[1]));
  const auto r = client.Get("/api/update?version=1.0.0&lang=en", {{"Origin", "tovrin://localhost"}});
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Access-Control-Allow-Origin"), "tovrin://localhost");
  EXPECT_EQ(json::parse(r->body), (json{{"success", true}, {"data", {{"version", "1.2.0"}, {"notes", {"One"}}}}}));

  ::kill(child.pid, SIGTERM);
  // Status 0 after SIGTERM: the program caught the signal and ended on its own.
  EXPECT_EQ(wait_exit(child.pid), 0);
  const std::string log = read_rest(child.err);
  EXPECT_NE(log.find("GET /api/update 200"), std::string::npos) << log;
  EXPECT_NE(log.find("stopping on signal"), std::string::npos) << log;
  ::close(child.out);
  ::close(child.err);
  fs::remove_all(dir);
}

TEST(Program, RefusesWrongFlagsAndATakenPort) {
  Child bad = start({"--port", "seventy"});
  // A flag it cannot read ends it with status 2, a port it cannot listen on with status 1.
  EXPECT_EQ(wait_exit(bad.pid), 2);
  EXPECT_NE(read_rest(bad.err).find("port must be"), std::string::npos);
  ::close(bad.out);
  ::close(bad.err);

  FakeGemini taken;  // holds a port the service cannot have
  Child second = start({"--port", std::to_string(taken.port())});
  EXPECT_EQ(wait_exit(second.pid), 1);
  EXPECT_NE(read_rest(second.err).find("cannot listen on 127.0.0.1 port"), std::string::npos);
  ::close(second.out);
  ::close(second.err);
}

}  // namespace
