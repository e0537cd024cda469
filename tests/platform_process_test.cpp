// The process layer: one argv element per argument and no shell, both output streams collected
// in full, the exit code (none for a child ended by a signal), input from /dev/null, no other
// descriptor of this process in the child, and the system's text when nothing can be started.

#include "platform/process.hpp"

#include "embedding_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <string>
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

}  // namespace
}  // namespace tovrin::platform
