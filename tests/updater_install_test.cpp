// The install-and-restart step for real: the sh script started on its own against stand-ins (a
// stand-in installer that records its arguments, copies of a program to be stopped), and the
// relaunch command in a copy of this test program that plays the running app.

#include "updater/installer_signature.hpp"
#include "updater/update_install.hpp"
#include "updater/update_paths.hpp"
#include "updater/update_platform.hpp"
#include "updater/update_scripts.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace tovrin::updater {
namespace {

using testing::EnvironmentSwitch;
using testing::eventually;
using testing::process_state;
using testing::read_file;
using testing::ScratchFolder;
using testing::split_nul;
using testing::start_program;
using testing::test_trust;
using testing::TestAuthority;
using testing::wait_for_child;
using testing::write_file;
using testing::write_script;
namespace fs = std::filesystem;

// The probe variables are read only by a copy of this program started through start_probe.
// kProbeMode picks its role, and the other three carry the record file and the trust that the
// relaunch command checks the installer against.
constexpr const char* kProbeMode = "TOVRIN_TEST_PROBE";
constexpr const char* kProbeRecord = "TOVRIN_TEST_PROBE_RECORD";
constexpr const char* kProbePublisher = "TOVRIN_TEST_PROBE_PUBLISHER";
constexpr const char* kProbeCaFile = "TOVRIN_TEST_PROBE_CA";

// Adds line to the end of path, creating the file with mode 0644 if needed. O_APPEND lets the
// first and the restarted start of the probe add to one record without overwriting each other. If
// open fails, nothing is written and the test sees the missing line.
void append(const char* path, const std::string& line) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  if (::write(fd, line.data(), line.size()) < 0) {
  }
  ::close(fd);
}

// A copy of this program started with kProbeMode set plays the running app and never reaches
// the tests: "idle" waits to be stopped; "relaunch" calls the relaunch command on its first
// start and, started again by the install script, records that and ends.
[[noreturn]] void run_as_probe(const std::string& mode) {
  // The "idle" copy never returns by itself. pause sleeps until a signal arrives, so it stays a
  // running copy of the program until the install script or the test kills it.
  if (mode == "idle") {
    for (;;) ::pause();
  }
  // Without a record path the probe exits with 4, a status no test expects, so the mistake shows
  // up in the exit status check.
  const char* record = std::getenv(kProbeRecord);
  if (record == nullptr) ::_exit(4);
  // Before the first start the record file does not exist. If it is there, this copy was started
  // again by the install script through the executable path, so it only notes "restarted" and
  // exits 0.
  if (::access(record, F_OK) == 0) {
    append(record, "restarted\n");
    ::_exit(0);
  }
  // The first start writes its pid so the test can match it with the pid start_probe returned. It
  // then builds the trust from the probe environment, with use_system_trust_store false.
  append(record, "started " + std::to_string(::getpid()) + "\n");
  const InstallerTrust trust{std::getenv(kProbePublisher), std::getenv(kProbeCaFile), false};
  // On success launch_installer_and_exit does not come back. If it returns, the probe records
  // "returned" or the error text and exits with 3, which is what RelaunchRefused expects.
  const auto result = launch_installer_and_exit(trust);
  append(record, "error: " + (result ? std::string("returned") : result.error()) + "\n");
  ::_exit(3);
}

// Runs during static initialisation, before gtest runs any test, so a probe copy becomes the app
// and never reaches the tests. In a normal run kProbeMode is unset and the value is simply false.
[[maybe_unused]] const bool kStartedAsProbe = [] {
  if (const char* mode = std::getenv(kProbeMode)) run_as_probe(mode);
  return false;
}();

// True only for a wait status reporting death by SIGKILL. An empty optional (the wait gave up) or
// a normal exit gives false.
bool killed(const std::optional<int>& status) { return status && WIFSIGNALED(*status) && WTERMSIG(*status) == SIGKILL; }

// A copy of /bin/sleep under a name of its own, so that its processes have that executable name.
fs::path program_copy(const fs::path& folder, const std::string& name) {
  // The copy sits in the given folder under its own name, so the install script can find its
  // processes by that executable name. Read and execute for group and others let the copy started
  // as nobody run it too.
  const fs::path copy = folder / name;
  fs::copy_file("/bin/sleep", copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return copy;
}

// Finds the "Uid:" line in /proc/<pid>/status and returns its first field, the real user id. The 6
// is the length of "\nUid:\t". For example "Uid:\t65534\t65534\t..." gives "65534". The result is
// empty if the line is not found.
std::string real_user_of(pid_t pid) {
  const std::string status = read_file("/proc/" + std::to_string(pid) + "/status");
  const auto at = status.find("\nUid:\t");
  return at == std::string::npos ? std::string() : status.substr(at + 6, status.find('\t', at + 6) - at - 6);
}

// Clears supplementary groups, then sets the group ids, then the user ids. The group calls must
// come first, because after giving up root the process may no longer change groups. Any failure
// ends the child with 126 before it runs the program.
void become_nobody() {
  constexpr uid_t kNobody = 65534;
  if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
      ::setresuid(kNobody, kNobody, kNobody) != 0) {
    ::_exit(126);
  }
}

// ---- the script on its own ------------------------------------------------------------------------

struct ScriptCase {
  const char* name;
  bool our_process_outlasts_the_wait;  // else it ends by itself after 3 s
  // When false, no installer is written, and the script must skip the install step but still
  // restart the executable.
  bool installer_present;
  bool installer_removes_the_program;
};
// Makes gtest print only the case name in failure messages instead of the struct's bytes.
void PrintTo(const ScriptCase& c, std::ostream* out) { *out << c.name; }

class InstallScript : public ::testing::TestWithParam<ScriptCase> {
 protected:
  ScratchFolder root_;
  // The folder names hold apostrophes, a semicolon, backticks and $( ) so that any unquoted use
  // inside the script would run touch and leave a "pwned" file, which the test checks for at the
  // end.
  fs::path temp_ = root_ / "O'Neil's temp; `touch pwned`";
  fs::path install_ = root_ / "Tovrin \u2018beta\u2019 $(touch pwned)";
  // The name ends in .exe, but write_script fills the file with an sh body that stands in for the
  // installer.
  fs::path installer_ = temp_ / "Tovrin_Update_Setup.exe";
  fs::path executable_ = install_ / "app's main";
  // Longer than the kernel keeps as the command name.
  std::string program_name_ = "tvr-dummy-program-" + std::to_string(::getpid());
};

TEST_P(InstallScript, WaitsStopsInstallsAndRestarts) {
  const auto& scenario = GetParam();
  fs::create_directories(temp_);
  fs::create_directories(install_);
  const fs::path program = program_copy(install_, program_name_);
  // Two copies of the program run as this user, and the script must kill both.
  const pid_t first_copy = start_program({program.string(), "120"});
  const pid_t second_copy = start_program({program.string(), "120"});
  // A third copy runs as nobody. The script must leave it alone, because only processes of
  // values.user_id count.
  const pid_t other_users_copy = start_program({program.string(), "120"}, become_nobody);
  // ours plays the running app whose pid the script waits for. It either outlives the script's
  // wait (another 120-second copy of the program) or is a plain sleep that ends after 3 s.
  const pid_t ours = scenario.our_process_outlasts_the_wait ? start_program({program.string(), "120"})
                                                            : start_program({"/bin/sleep", "3"});
  // Wait until the child has really switched user. Before that it still runs as this user and
  // would be a legitimate target for the script.
  ASSERT_TRUE(eventually([&] { return real_user_of(other_users_copy) == "65534"; })) << "the copy runs as nobody";

  const fs::path arguments = root_ / "installer.args";
  const fs::path states = root_ / "installer.states";
  const fs::path restarts = root_ / "restarts";
  if (scenario.installer_present) {
    std::string body = "printf '%s\\0' \"$@\" > '" + arguments.string() + "'\n";
    // Then it records the one-letter state of ours and both copies at the moment it runs. The
    // greedy sed match takes the character after the last ") " in /proc/<pid>/stat, and "gone"
    // means the file could not be read. They are still zombies ("Z") because this test has not
    // reaped them yet.
    body += "for p in " + std::to_string(ours) + " " + std::to_string(first_copy) + " " + std::to_string(second_copy) +
            "; do s=$(sed -n 's/^.*) \\(.\\).*$/\\1/p' /proc/$p/stat 2>/dev/null); echo \"${s:-gone}\"; done > '" +
            states.string() + "'\n";
    // quote_sh_literal keeps the quotes and $( ) in the executable path from being read by the
    // installer's sh.
    if (scenario.installer_removes_the_program) body += "rm -f -- " + quote_sh_literal(executable_.string()) + "\n";
    write_script(installer_, body);
  }
  write_script(executable_, "echo \"restarted $#\" >> '" + restarts.string() + "'\n");

  InstallScriptValues values;
  values.process_id = ours;
  values.installer = installer_.string();
  values.install_folder = install_.string();
  values.executable = executable_.string();
  values.program_name = program_name_;
  // The uid decides which copies named program_name the script may stop.
  values.user_id = ::getuid();
  // The script's pid is returned. It is a child of this process, so wait_for_child can reap it
  // below.
  const auto script = start_detached_script(install_and_restart_script(values));
  ASSERT_TRUE(script.has_value()) << script.error();
  // A new session with the script as its leader keeps it apart from the app's session, so it can
  // outlast the app it replaces.
  EXPECT_EQ(::getsid(static_cast<pid_t>(*script)), static_cast<pid_t>(*script)) << "a session of its own";

  const auto script_end = wait_for_child(static_cast<pid_t>(*script));
  ASSERT_TRUE(script_end.has_value()) << "the script did not end";

  // Each copy gets up to 5 s to be reaped, and it must have died by SIGKILL.
  EXPECT_TRUE(killed(wait_for_child(first_copy, std::chrono::seconds(5))));
  EXPECT_TRUE(killed(wait_for_child(second_copy, std::chrono::seconds(5))));
  // process_state gives "" or "Z" once the process has ended, so anything else means the nobody
  // copy was never touched.
  const std::string other_state = process_state(other_users_copy);
  EXPECT_TRUE(other_state != "" && other_state != "Z") << "another user's copy is left alone: " << other_state;
  ::kill(other_users_copy, SIGKILL);
  wait_for_child(other_users_copy);
  const auto ours_end = wait_for_child(ours, std::chrono::seconds(5));
  if (scenario.our_process_outlasts_the_wait) {
    EXPECT_TRUE(killed(ours_end)) << "stopped once the wait ran out";
  } else {
    ASSERT_TRUE(ours_end.has_value());
    EXPECT_TRUE(WIFEXITED(*ours_end) && WEXITSTATUS(*ours_end) == 0) << "ended by itself";
  }

  if (scenario.installer_present) {
    // The installer gets exactly two arguments, "/S" and "/_?=" joined with the install folder as
    // a single argument despite its spaces and quotes.
    EXPECT_EQ(split_nul(read_file(arguments)), (std::vector<std::string>{"/S", "/_?=" + install_.string()}));
    // When the installer ran, our process had ended and both copies had been stopped.
    EXPECT_EQ(read_file(states), "Z\nZ\nZ\n");
  } else {
    EXPECT_FALSE(fs::exists(arguments));
  }
  // With the executable deleted by the installer, the restart file never appears, and read_file is
  // expected to give "". Otherwise the executable ran exactly once.
  EXPECT_EQ(read_file(restarts), scenario.installer_removes_the_program ? "" : "restarted 0\n");
  // None of the three folders an unquoted substitution could touch holds a "pwned" file.
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists(install_ / "pwned"));
  EXPECT_FALSE(fs::exists(fs::current_path() / "pwned"));
}

// Four cases: ours ends before the wait runs out, ours outlasts it, the installer removes the
// program, and no installer at all.
INSTANTIATE_TEST_SUITE_P(Install, InstallScript,
                         ::testing::Values(ScriptCase{"our_process_ends_first", false, true, false},
                                           ScriptCase{"our_process_outlasts_the_wait", true, true, false},
                                           ScriptCase{"installer_removes_the_program", false, true, true},
                                           ScriptCase{"installer_missing", false, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- the relaunch command in the running program ------------------------------------------------------

TEST(RelaunchValues, DescribeThisProgramAndTheCheckedInstaller) {
  ScratchFolder root;
  const fs::path temp = root / "O'Neil";
  fs::create_directory(temp);
  // With TMPDIR switched, the installer is expected at temp/Tovrin_Update_Setup.exe, in a folder
  // whose name contains an apostrophe.
  const EnvironmentSwitch tmpdir("TMPDIR", temp.string());
  write_file(root / "setup", testing::installer_script(root / "unused"));
  // The installer is signed by the expected publisher, so the check inside
  // prepare_install_and_restart passes.
  ASSERT_TRUE(
      TestAuthority::get().sign(root / "setup", temp / "Tovrin_Update_Setup.exe", TestAuthority::get().publisher));

  // The values must describe this very process: its pid and uid, /proc/self/exe as the executable,
  // that file's folder as the install folder and its file name as the program name.
  const auto values = prepare_install_and_restart(test_trust());
  ASSERT_TRUE(values.has_value()) << values.error();
  const fs::path self = fs::read_symlink("/proc/self/exe");
  EXPECT_EQ(values->process_id, ::getpid());
  EXPECT_EQ(values->installer, (temp / "Tovrin_Update_Setup.exe").string());
  EXPECT_EQ(values->install_folder, self.parent_path().string());
  EXPECT_EQ(values->executable, self.string());
  EXPECT_EQ(values->program_name, self.filename().string());
  EXPECT_EQ(values->user_id, ::getuid());
}

TEST(RelaunchValues, FailureTexts) {
  // spawn_failed_text puts the shell's name and the system's error text into one message,
  // unchanged.
  EXPECT_EQ(spawn_failed_text("PowerShell", "Access is denied."),
            "Failed to spawn updater PowerShell process: Access is denied.");
  EXPECT_EQ(spawn_failed_text("sh", "No such file or directory"),
            "Failed to spawn updater sh process: No such file or directory");
}

// Starts a copy of this program as the app, with the environment it needs; its pid.
pid_t start_probe(const fs::path& probe, const std::string& mode, const fs::path& temp, const fs::path& record) {
  // The variables are set in the child just before it runs the probe, so this test's own
  // environment stays as it was. TMPDIR points the relaunch command at the test's temp folder.
  return start_program({probe.string()}, [&] {
    ::setenv(kProbeMode, mode.c_str(), 1);
    ::setenv(kProbeRecord, record.c_str(), 1);
    ::setenv(kProbePublisher, testing::kTestPublisher.c_str(), 1);
    ::setenv(kProbeCaFile, TestAuthority::get().ca_file.c_str(), 1);
    ::setenv("TMPDIR", temp.c_str(), 1);
  });
}

class Relaunch : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(install_);
    fs::create_directories(temp_);
    // The copy of this test binary in install_ becomes the app, so its folder is the install
    // folder and its file name is the program name the script stops.
    fs::copy_file("/proc/self/exe", probe_);
    fs::permissions(probe_, fs::perms::owner_all);
    (void)TestAuthority::get();  // made before any probe starts
  }
  void place_installer(const testing::Signer* signer) {
    write_script(root_ / "setup", "printf '%s\\0' \"$@\" > '" + arguments_.string() + "'\nexit 0\n#" +
                                      std::string(1'000'000, 'x') + "\n");
    if (signer == nullptr)
      fs::copy_file(root_ / "setup", installer_);
    else
      ASSERT_TRUE(TestAuthority::get().sign(root_ / "setup", installer_, *signer));
  }
  // Splits the record at '\n' and drops any text after the last newline, so a line still being
  // written is not counted.
  std::vector<std::string> record_lines() const {
    std::vector<std::string> lines;
    std::string text = read_file(record_);
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
      lines.push_back(text.substr(start, end - start));
    }
    return lines;
  }

  ScratchFolder root_;
  fs::path install_ = root_ / "Tovrin's \u2019install\u2019 $(x)";
  fs::path temp_ = root_ / "O'Neil's temp";
  // The test's pid in the name keeps the probes of one run apart from any other process that the
  // script might match by program name.
  fs::path probe_ = install_ / ("tvr-probe-" + std::to_string(::getpid()));
  fs::path installer_ = temp_ / "Tovrin_Update_Setup.exe";
  fs::path arguments_ = root_ / "installer.args";
  fs::path record_ = root_ / "record";
};

TEST_F(Relaunch, EndsTheProgramStopsEveryCopyInstallsAndStartsItAgain) {
  place_installer(&TestAuthority::get().publisher);
  // An idle copy of the same program, which the script must stop. Its record path is never
  // written.
  const pid_t second_copy = start_probe(probe_, "idle", temp_, root_ / "unused");
  const pid_t app = start_probe(probe_, "relaunch", temp_, record_);

  // The first start must exit 0 after launching the script. Its record is printed if it did not.
  const auto app_end = wait_for_child(app);
  ASSERT_TRUE(app_end.has_value());
  EXPECT_TRUE(WIFEXITED(*app_end) && WEXITSTATUS(*app_end) == 0) << "status " << *app_end << ": " << read_file(record_);
  // The restarted copy is not a child of this test, so the test polls the record until its line
  // appears.
  ASSERT_TRUE(eventually([&] { return record_lines().size() >= 2; })) << read_file(record_);
  // Exactly two lines: the pid of the first start, then the restarted run, with no error line
  // between them.
  EXPECT_EQ(record_lines(), (std::vector<std::string>{"started " + std::to_string(app), "restarted"}));
  EXPECT_TRUE(killed(wait_for_child(second_copy, std::chrono::seconds(5))));
  // The installer ran with the same two arguments as in the script test.
  EXPECT_EQ(split_nul(read_file(arguments_)), (std::vector<std::string>{"/S", "/_?=" + install_.string()}));
}

struct RefusedCase {
  const char* name;
  // A pointer to one of TestAuthority's signers, used as TestAuthority::get().*signer.
  testing::Signer TestAuthority::*signer;  // none: unsigned
  bool installer_present;
  bool signature_text;  // else the not-found text
};
void PrintTo(const RefusedCase& c, std::ostream* out) { *out << c.name; }

// Reuses Relaunch's folders, probe copy and installer helper for each refused case.
class RelaunchRefused : public Relaunch, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RelaunchRefused, LeavesTheProgramRunningAndStartsNothing) {
  // With no installer placed, the relaunch command must report the not-found text.
  if (GetParam().installer_present) {
    place_installer(GetParam().signer == nullptr ? nullptr : &(TestAuthority::get().*GetParam().signer));
  }
  const pid_t second_copy = start_probe(probe_, "idle", temp_, root_ / "unused");
  const pid_t app = start_probe(probe_, "relaunch", temp_, record_);
  const auto app_end = wait_for_child(app);
  ASSERT_TRUE(app_end.has_value());
  // Exit 3 is the probe's own exit after launch_installer_and_exit returned an error.
  EXPECT_TRUE(WIFEXITED(*app_end) && WEXITSTATUS(*app_end) == 3) << "the command returned an error";
  const std::string expected =
      GetParam().signature_text
          ? "Installer signature is not valid or not from the expected publisher: " + installer_.string()
          : "Installer file not found at: " + installer_.string();
  // The error line carries the full installer path after the fixed text.
  EXPECT_EQ(record_lines(), (std::vector<std::string>{"started " + std::to_string(app), "error: " + expected}));
  // A missing arguments file shows the installer never ran.
  EXPECT_FALSE(fs::exists(arguments_));
  // The idle copy is still alive, so nothing was stopped. It is then killed and reaped.
  EXPECT_NE(process_state(second_copy), "Z");
  ::kill(second_copy, SIGKILL);
  wait_for_child(second_copy);
}

// One case with no installer, then three installer files refused for their signature: unsigned,
// signed by another publisher, and signed by an untrusted signer.
INSTANTIATE_TEST_SUITE_P(Install, RelaunchRefused,
                         ::testing::Values(RefusedCase{"no_installer", nullptr, false, false},
                                           RefusedCase{"unsigned_installer", nullptr, true, true},
                                           RefusedCase{"other_publisher", &TestAuthority::other_publisher, true, true},
                                           RefusedCase{"untrusted_signer", &TestAuthority::untrusted, true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RelaunchSpawn, ScriptThatCannotStartLeavesTheProgramRunning) {
  // Only root can chown the files to nobody and switch the child's user.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  ScratchFolder root;
  const fs::path temp = root / "nobody's";
  fs::create_directory(temp);
  write_file(root / "setup", testing::installer_script(root / "unused"));
  ASSERT_TRUE(
      TestAuthority::get().sign(root / "setup", temp / "Tovrin_Update_Setup.exe", TestAuthority::get().publisher));
  // The checked file must be the user's own.
  ASSERT_EQ(::chown(temp.c_str(), 65534, 65534), 0);
  // The installer passes the ownership check only because both it and its folder belong to nobody,
  // the user the child becomes.
  ASSERT_EQ(::chown((temp / "Tovrin_Update_Setup.exe").c_str(), 65534, 65534), 0);
  const EnvironmentSwitch tmpdir("TMPDIR", temp.string());

  // The child reports its error text through this pipe, since it ends with _exit and shares no
  // memory with the test.
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    become_nobody();
    // After become_nobody, the process limit of 0 makes any new process for this user fail with
    // EAGAIN, so starting sh fails.
    const rlimit none{0, 0};
    ::setrlimit(RLIMIT_NPROC, &none);
    // The signature check passes, so the failure can only come from spawning sh, and the command
    // must return instead of exiting.
    const auto result = launch_installer_and_exit(test_trust());
    const std::string report = result ? "returned" : result.error();
    // Exit 2 marks a failed write, so it is told apart from the expected 3.
    if (::write(channel[1], report.data(), report.size()) < 0) ::_exit(2);
    ::_exit(3);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[1024];
  // Reads until end of file. That comes once the child exits, because the parent already closed
  // its own write end.
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  const auto status = wait_for_child(child);
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 3);
  // EAGAIN's text, in the form spawn_failed_text makes.
  EXPECT_EQ(report, "Failed to spawn updater sh process: Resource temporarily unavailable");
}

}  // namespace
}  // namespace tovrin::updater
