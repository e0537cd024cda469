// The process layer: one argv element per argument and no shell, both output streams collected
// in full, the exit code (none for a child ended by a signal), input from /dev/null, no other
// descriptor of this process in the child, and the system's text when nothing can be started;
// a start without waiting: this process's output streams, default signal handling, a session of
// its own on request, and its end read later; a child dies with the thread that started it, and
// with the program however it ends, unless it leads a session of its own.

#include "platform/process.hpp"

#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <chrono>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace tovrin::platform {
namespace {

using testing_support::ScratchFolder;
using testing_support::SearchPathSwitch;
using testing_support::write_script;

// `script` run by /bin/sh with `arguments` as $1, $2, …
std::expected<FinishedProgram, std::string> sh(const std::string& script, std::vector<std::string> arguments = {}) {
  arguments.insert(arguments.begin(), {"-c", script, "sh"});
  return run_program_collecting_output("/bin/sh", arguments);
}

TEST(ChildProcess, EachArgumentArrivesWhole) {
  const std::vector<std::string> arguments = {"a b", "\"quoted\"", "$HOME", "; rm -rf /", "", "*", "line\nbreak", "Лиса"};
  const auto finished = sh("for a in \"$@\"; do printf '[%s]' \"$a\"; done", arguments);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  std::string expected;
  for (const auto& argument : arguments) expected += "[" + argument + "]";
  EXPECT_EQ(finished->standard_output, expected);
  EXPECT_EQ(finished->exit_code, 0);
}

TEST(ChildProcess, BothStreamsAreCollectedInFull) {
  // Far more than a pipe holds, on both streams at once: neither may stall the other.
  const auto finished = sh("i=0; while [ $i -lt 20000 ]; do echo out$i; echo err$i >&2; i=$((i+1)); done; exit 3");
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->exit_code, 3);
  EXPECT_TRUE(finished->standard_output.starts_with("out0\nout1\n"));
  EXPECT_TRUE(finished->standard_output.ends_with("out19999\n"));
  EXPECT_TRUE(finished->standard_error.ends_with("err19999\n"));
  EXPECT_EQ(std::count(finished->standard_output.begin(), finished->standard_output.end(), '\n'), 20000);
  EXPECT_EQ(std::count(finished->standard_error.begin(), finished->standard_error.end(), '\n'), 20000);
}

TEST(ChildProcess, EndedBySignalHasNoExitCode) {
  const auto finished = sh("echo before; kill -KILL $$");
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->exit_code, std::nullopt);
  EXPECT_EQ(finished->standard_output, "before\n");
}

TEST(ChildProcess, GetsNoInputAndNoOtherDescriptor) {
  const int leaked = ::open("/dev/null", O_RDONLY);  // without O_CLOEXEC on purpose
  ASSERT_GE(leaked, 0);
  const auto finished = sh("readlink /proc/$$/fd/0; cat; ls /proc/$$/fd");
  ::close(leaked);
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_TRUE(finished->standard_output.starts_with("/dev/null\n")) << finished->standard_output;
  std::vector<std::string> open_fds;
  std::string rest = finished->standard_output.substr(finished->standard_output.find('\n') + 1);
  for (std::size_t start = 0, end; (end = rest.find('\n', start)) != std::string::npos; start = end + 1)
    open_fds.push_back(rest.substr(start, end - start));
  EXPECT_EQ(open_fds, (std::vector<std::string>{"0", "1", "2"}));
}

TEST(ChildProcess, BareNameIsLookedUpOnTheSearchPath) {
  ScratchFolder scratch;
  write_script(scratch.path() / "tool", "echo found \"$1\"\n");
  SearchPathSwitch path(scratch.path().string());
  const auto finished = run_program_collecting_output("tool", {"x"});
  ASSERT_TRUE(finished.has_value()) << finished.error();
  EXPECT_EQ(finished->standard_output, "found x\n");
}

TEST(ChildProcess, StartFailuresGiveTheSystemsText) {
  ScratchFolder scratch;
  std::filesystem::create_directories(scratch.path() / "folder");
  EXPECT_EQ(run_program_collecting_output(scratch / "missing", {}), std::unexpected(std::string("No such file or directory")));
  EXPECT_EQ(run_program_collecting_output(scratch / "folder", {}), std::unexpected(std::string("Permission denied")));
  SearchPathSwitch path(scratch.path().string());
  EXPECT_EQ(run_program_collecting_output("no-such-program", {}), std::unexpected(std::string("No such file or directory")));
}

using ChildEnd = std::expected<std::optional<int>, std::string>;

// The started child writes its view of itself into `report`: its session leader, its process id,
// the signals it ignores and where its output goes.
struct StartedChild {
  std::string session, pid, ignored, output;
};

StartedChild started_child_report(bool own_session, const std::filesystem::path& report) {
  const std::string script =
      "out=$(readlink /proc/$$/fd/1); { sed 's/^[^)]*) [^ ]* [^ ]* [^ ]* \\([^ ]*\\).*/\\1/' /proc/$$/stat;"
      " echo $$; sed -n 's/^SigIgn:\t//p' /proc/$$/status; echo \"$out\"; } > \"$1\"";
  const auto child = start_program("/bin/sh", {"-c", script, "sh", report.string()}, own_session);
  EXPECT_TRUE(child.has_value()) << child.error();
  if (!child) return {};
  EXPECT_EQ(wait_for_program(*child), ChildEnd(0));
  std::ifstream in(report);
  StartedChild seen;
  std::getline(in, seen.session);
  std::getline(in, seen.pid);
  std::getline(in, seen.ignored);
  std::getline(in, seen.output);
  return seen;
}

TEST(StartedChild, KeepsOurOutputAndDefaultSignalsAndLeadsASessionOnlyOnRequest) {
  ScratchFolder scratch;
  // A signal this process ignores is not ignored in the child.
  struct sigaction ignore {}, before {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGTERM, &ignore, &before), 0);
  const auto alone = started_child_report(true, scratch.path() / "alone");
  const auto in_ours = started_child_report(false, scratch.path() / "ours");
  ::sigaction(SIGTERM, &before, nullptr);

  char our_output[4096] = {};
  ASSERT_GT(::readlink("/proc/self/fd/1", our_output, sizeof our_output - 1), 0);
  for (const auto* seen : {&alone, &in_ours}) {
    ASSERT_FALSE(seen->ignored.empty());
    EXPECT_EQ(std::stoull(seen->ignored, nullptr, 16) & (1ULL << (SIGTERM - 1)), 0u) << seen->ignored;
    EXPECT_EQ(seen->output, our_output);
  }
  EXPECT_EQ(alone.session, alone.pid);
  EXPECT_EQ(in_ours.session, std::to_string(::getsid(0)));
}

TEST(StartedChild, EndsAreReadLater) {
  const auto by_signal = start_program("/bin/sh", {"-c", "kill -KILL $$"}, false);
  ASSERT_TRUE(by_signal.has_value()) << by_signal.error();
  EXPECT_EQ(wait_for_program(*by_signal), ChildEnd(std::nullopt));
  const auto with_code = start_program("/bin/sh", {"-c", "exit 7"}, false);
  ASSERT_TRUE(with_code.has_value()) << with_code.error();
  EXPECT_EQ(wait_for_program(*with_code), ChildEnd(7));
  // Not a child of ours (any more): the system's text.
  EXPECT_EQ(wait_for_program(*with_code), std::unexpected(std::string("No child processes")));
  EXPECT_EQ(start_program("/no/such/program", {}, true), std::unexpected(std::string("No such file or directory")));
}

// A wait the program's closing may end: the child is killed when the stop comes during the
// wait or came before it, and is gone (reaped) when the wait returns; without a stop the child
// ends as it will. The children would end by themselves after 30 s, with exit code 0.
TEST(StartedChild, StopOfTheWaitKillsTheChild) {
  std::stop_source during;
  const auto waited = start_program("/bin/sh", {"-c", "exec sleep 30"}, false);
  ASSERT_TRUE(waited.has_value()) << waited.error();
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    during.request_stop();
  });
  EXPECT_EQ(wait_for_program(*waited, during.get_token()), ChildEnd(std::nullopt));
  closer.join();
  EXPECT_EQ(wait_for_program(*waited), std::unexpected(std::string("No child processes")));

  std::stop_source before;
  before.request_stop();
  const auto not_waited = start_program("/bin/sh", {"-c", "exec sleep 30"}, false);
  ASSERT_TRUE(not_waited.has_value()) << not_waited.error();
  EXPECT_EQ(wait_for_program(*not_waited, before.get_token()), ChildEnd(std::nullopt));

  std::stop_source never;
  const auto ending = start_program("/bin/sh", {"-c", "exit 7"}, false);
  ASSERT_TRUE(ending.has_value()) << ending.error();
  EXPECT_EQ(wait_for_program(*ending, never.get_token()), ChildEnd(7));
}

// Who started the child goes away while the child still runs: the thread that started it ends,
// or the whole starting process is killed, so none of its code runs. The child would end by
// itself after 3 s with exit code 3; one that dies with its starter is killed at once instead.
enum class StarterEnd { thread_returns, process_killed };

struct OutlivingCase {
  const char* name;
  StarterEnd starter_end;
  bool own_session;
  std::optional<int> child_end;  // none: killed
};

void PrintTo(const OutlivingCase& c, std::ostream* os) { *os << c.name; }
class ChildOfAnEndedStarter : public ::testing::TestWithParam<OutlivingCase> {};

// The child of a helper process, which this test process takes over (as a subreaper) once the
// helper is gone, so that its end can be read.
long start_in_a_process_then_kill_it(bool own_session) {
  int report[2];
  if (::pipe(report) != 0) return -1;
  const pid_t helper = ::fork();
  if (helper == 0) {
    ::close(report[0]);
    const auto child = start_program("/bin/sh", {"-c", "sleep 3; exit 3"}, own_session);
    const long pid = child ? *child : -1;
    if (::write(report[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    for (;;) ::pause();
  }
  ::close(report[1]);
  long child = -1;
  if (helper < 0 || ::read(report[0], &child, sizeof child) != sizeof child) child = -1;
  ::close(report[0]);
  if (helper > 0) {
    ::kill(helper, SIGKILL);
    ::waitpid(helper, nullptr, 0);
  }
  return child;
}

TEST_P(ChildOfAnEndedStarter, DiesWithItUnlessItLeadsASessionOfItsOwn) {
  const auto& c = GetParam();
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  long child = -1;
  if (c.starter_end == StarterEnd::thread_returns) {
    std::thread starter([&] {
      const auto started = start_program("/bin/sh", {"-c", "sleep 3; exit 3"}, c.own_session);
      EXPECT_TRUE(started.has_value()) << started.error();
      if (started) child = *started;
    });
    starter.join();
  } else {
    child = start_in_a_process_then_kill_it(c.own_session);
  }
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(static_cast<pid_t>(child), &status, 0), child);
  if (c.child_end) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == *c.child_end) << "status " << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
  }
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(
    StartedChild, ChildOfAnEndedStarter,
    ::testing::Values(OutlivingCase{"ThreadEnds", StarterEnd::thread_returns, false, std::nullopt},
                      OutlivingCase{"ThreadEndsSessionLeader", StarterEnd::thread_returns, true, 3},
                      OutlivingCase{"ProcessKilled", StarterEnd::process_killed, false, std::nullopt},
                      OutlivingCase{"ProcessKilledSessionLeader", StarterEnd::process_killed, true, 3}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tovrin::platform
