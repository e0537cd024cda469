// The download command against a stand-in curl on the search path (it records its arguments
// and writes what the test hands it) and against the real curl on a loopback server: hostile
// folders and addresses, the size boundary, every failure text.

#include "updater/installer_signature.hpp"
#include "updater/update_download.hpp"
#include "updater/update_paths.hpp"
#include "updater/update_platform.hpp"
#include "command_call.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <grp.h>
#include <atomic>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace tovrin::updater {
namespace {

using testing::EnvironmentSwitch;
using testing::read_file;
using testing::ScratchFolder;
using testing::split_nul;
using testing::test_trust;
using testing::TestAuthority;
using testing::write_file;
namespace fs = std::filesystem;

// A signed stand-in installer of at least `bytes`, made once per size in this test program.
const std::string& signed_installer(std::size_t bytes = 1'100'000) {
  static std::map<std::size_t, std::string> made;
  auto& entry = made[bytes];
  if (entry.empty()) {
    ScratchFolder work;
    write_file(work / "in", testing::installer_script(work / "unused", "", bytes));
    EXPECT_TRUE(TestAuthority::get().sign(work / "in", work / "out", TestAuthority::get().publisher));
    entry = read_file(work / "out");
  }
  return entry;
}

std::vector<std::string> expected_curl_arguments(const fs::path& output, const std::string& url) {
  return {
      "-q",          "--fail",    "--silent", "--show-error",  "--location", "--proto", "=http,https", "--proto-redir",
      "=http,https", "--tlsv1.2", "--globoff", "--connect-timeout", "60", "--speed-limit", "1", "--speed-time", "60",
      "--output", output.string(), "--url", url};
}

// The temporary folder (TMPDIR) and the search path switched for one test, with a stand-in curl
// first on the path. The stand-in records its arguments, what it found at the output path when
// it started, then copies FAKE_CURL_SOURCE there (or removes it, or kills itself) and exits
// with FAKE_CURL_EXIT.
class DownloadTest : public ::testing::Test {
 protected:
  void use_temp_folder(const std::string& name) {
    temp_ = root_ / name;
    // A name with a slash in it is a folder within a folder, each as hostile.
    fs::create_directories(temp_);
    tmpdir_.emplace("TMPDIR", temp_.string());
  }
  void use_fake_curl(const std::string& mode, int exit_code = 0, const std::string& source = "") {
    fs::create_directories(root_ / "bin");
    testing::write_script(root_ / "bin" / "curl",
                          "out=''; previous=''\n"
                          "for word in \"$@\"; do [ \"$previous\" = --output ] && out=$word; previous=$word; done\n"
                          "printf '%s\\0' \"$@\" > \"$FAKE_CURL_LOG\"\n"
                          "stat -c '%s %a %F' -- \"$out\" > \"$FAKE_CURL_LOG.seen\" 2>&1\n"
                          "case $FAKE_CURL_MODE in\n"
                          "  copy) cat -- \"$FAKE_CURL_SOURCE\" > \"$out\" ;;\n"
                          "  remove) rm -f -- \"$out\" ;;\n"
                          "  signal) kill -9 $$ ;;\n"
                          "  hang) exec sleep 30 ;;\n"
                          "esac\n"
                          "exit \"$FAKE_CURL_EXIT\"\n");
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
    switches_.emplace_back(std::make_unique<EnvironmentSwitch>("PATH", (root_ / "bin").string() + ":" + old_path));
    switches_.emplace_back(std::make_unique<EnvironmentSwitch>("FAKE_CURL_LOG", log_.string()));
    switches_.emplace_back(std::make_unique<EnvironmentSwitch>("FAKE_CURL_MODE", mode));
    switches_.emplace_back(std::make_unique<EnvironmentSwitch>("FAKE_CURL_EXIT", std::to_string(exit_code)));
    switches_.emplace_back(std::make_unique<EnvironmentSwitch>("FAKE_CURL_SOURCE", source));
  }
  void serve(const std::string& content) {
    write_file(root_ / "served", content);
    use_fake_curl("copy", 0, (root_ / "served").string());
  }
  fs::path installer() const { return temp_ / "Tovrin_Update_Setup.exe"; }
  std::vector<std::string> curl_arguments() const { return split_nul(read_file(log_)); }
  std::string seen_by_curl() const { return read_file(log_.string() + ".seen"); }

  ScratchFolder root_;
  fs::path temp_;
  fs::path log_ = root_ / "curl.log";
  std::optional<EnvironmentSwitch> tmpdir_;
  std::vector<std::unique_ptr<EnvironmentSwitch>> switches_;
};

// ---- hostile folders and addresses ------------------------------------------------------------

const std::vector<std::string> kHostileFolders = {
    "O'Neil",
    "it\u2019s \u2018x\u2019 \u201Ay\u201B",
    "a b;c$(touch \"$CANARY/pwned\")`touch \"$CANARY/pwned\"`",
    "-dash",
    "line\nbreak",
    "\xff\xfe not UTF-8",
    "'\\''",
};
const std::vector<std::string> kHostileUrls = {
    "https://updates.example/Tovrin_1.1.0.exe?a='b';c$(touch \"$CANARY/pwned\")`touch \"$CANARY/pwned\"`",
    "-o/tmp/pwned",
    "https://x.example/?q=\"&|<>*~ ${HOME}",
};

class HostileValues : public DownloadTest,
                      public ::testing::WithParamInterface<std::tuple<std::string, std::string>> {};

TEST_P(HostileValues, OnlyDownloadToTheInstallerPath) {
  const auto& [folder, url] = GetParam();
  use_temp_folder(folder);
  const EnvironmentSwitch canary("CANARY", root_.path().string());
  serve(signed_installer());

  const auto result = download_installer(url, test_trust());
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(update_installer_path(), installer());
  EXPECT_EQ(curl_arguments(), expected_curl_arguments(installer(), url));
  EXPECT_EQ(read_file(installer()), signed_installer());
  EXPECT_EQ(seen_by_curl(), "0 700 regular empty file\n") << "a new private file, made before curl ran";
  EXPECT_FALSE(fs::exists(root_ / "pwned"));
  EXPECT_FALSE(fs::exists("/tmp/pwned"));
}

INSTANTIATE_TEST_SUITE_P(Download, HostileValues,
                         ::testing::Combine(::testing::ValuesIn(kHostileFolders), ::testing::ValuesIn(kHostileUrls)));

// ---- size, exit code and missing file ---------------------------------------------------------

TEST(DownloadedSize, BelowOneMillionBytesIsRefused) {
  EXPECT_EQ(check_downloaded_size(0).error(), "Downloaded file too small (0B), download corrupted");
  EXPECT_EQ(check_downloaded_size(999'999).error(), "Downloaded file too small (999999B), download corrupted");
  EXPECT_TRUE(check_downloaded_size(1'000'000).has_value());
  EXPECT_TRUE(check_downloaded_size(std::uintmax_t{5} << 32).has_value());
}

struct SizeCase {
  std::size_t bytes;
  bool refused_for_size;
};

class DownloadSize : public DownloadTest, public ::testing::WithParamInterface<SizeCase> {};

TEST_P(DownloadSize, IsTestedBeforeTheSignature) {
  use_temp_folder("tmp");
  serve(std::string(GetParam().bytes, 'x'));
  const auto result = download_installer("https://u.example/i", test_trust());
  ASSERT_FALSE(result.has_value());
  if (GetParam().refused_for_size) {
    EXPECT_EQ(result.error(),
              "Downloaded file too small (" + std::to_string(GetParam().bytes) + "B), download corrupted");
  } else {
    EXPECT_EQ(result.error(),
              "Installer signature is not valid or not from the expected publisher: " + installer().string());
  }
  EXPECT_EQ(fs::file_size(installer()), GetParam().bytes) << "the file is left in place";
}

INSTANTIATE_TEST_SUITE_P(Download, DownloadSize,
                         ::testing::Values(SizeCase{0, true}, SizeCase{1, true}, SizeCase{999'999, true},
                                           SizeCase{1'000'000, false}, SizeCase{1'000'001, false}));

TEST_F(DownloadTest, SignedInstallerOfExactlyOneMillionBytesIsAccepted) {
  use_temp_folder("tmp");
  // The trailer's length depends on the signature; aim the payload at the total.
  std::string exact;
  long long payload = 999'000;
  for (int attempt = 0; attempt < 20; ++attempt) {
    ScratchFolder work;
    write_file(work / "in", testing::installer_script(work / "unused", "", static_cast<std::size_t>(payload)));
    ASSERT_TRUE(TestAuthority::get().sign(work / "in", work / "out", TestAuthority::get().publisher));
    exact = read_file(work / "out");
    if (exact.size() == 1'000'000) break;
    payload += 1'000'000 - static_cast<long long>(exact.size());
  }
  ASSERT_EQ(exact.size(), 1'000'000u);
  serve(exact);
  const auto result = download_installer("https://u.example/i", test_trust());
  EXPECT_TRUE(result.has_value()) << result.error();
}

TEST_F(DownloadTest, NonZeroExitFailsWithoutSizeOrSignatureTest) {
  use_temp_folder("tmp");
  for (const auto& [mode, code] : {std::pair{"copy", 22}, std::pair{"copy", 1}, std::pair{"signal", 0}}) {
    // A complete, signed file does not help: the exit code alone decides.
    write_file(root_ / "served", signed_installer());
    switches_.clear();
    use_fake_curl(mode, code, (root_ / "served").string());
    const auto result = download_installer("https://u.example/i", test_trust());
    ASSERT_FALSE(result.has_value()) << mode << " " << code;
    EXPECT_EQ(result.error(), "Failed to download update installer (curl returned non-zero exit code)");
    EXPECT_FALSE(fs::exists(installer())) << mode << " " << code << ": what curl wrote is no installer";
  }
  EXPECT_EQ(download_failed_text("PowerShell"),
            "Failed to download update installer (PowerShell returned non-zero exit code)");
}

TEST_F(DownloadTest, FileGoneAfterTheDownloadIsReportedMissing) {
  use_temp_folder("tmp");
  use_fake_curl("remove");
  const auto result = download_installer("https://u.example/i", test_trust());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Downloaded file missing: No such file or directory");
}

TEST_F(DownloadTest, UnsignedDownloadFailsWithTheSignatureText) {
  use_temp_folder("O'Neil");
  serve(testing::installer_script(root_ / "unused"));
  const auto result = download_installer("https://u.example/i", test_trust());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), signature_refused_text(installer()));
  // The build's own trust refuses the test publisher's file too.
  serve(signed_installer());
  EXPECT_EQ(download_and_run_update("https://u.example/i").error(), signature_refused_text(installer()));
}

// ---- what was at the installer path before -------------------------------------------------------

TEST_F(DownloadTest, EarlierFileIsReplaced) {
  use_temp_folder("tmp");
  write_file(installer(), "an earlier, partial download");
  ::chmod(installer().c_str(), 0666);
  serve(signed_installer());
  EXPECT_TRUE(download_installer("https://u.example/i", test_trust()).has_value());
  EXPECT_EQ(seen_by_curl(), "0 700 regular empty file\n");
  EXPECT_EQ(read_file(installer()), signed_installer());
}

TEST_F(DownloadTest, LinkAtThePathIsRemovedNotFollowed) {
  use_temp_folder("tmp");
  write_file(root_ / "victim", "someone's file");
  fs::create_symlink(root_ / "victim", installer());
  serve(signed_installer());
  EXPECT_TRUE(download_installer("https://u.example/i", test_trust()).has_value());
  EXPECT_EQ(read_file(root_ / "victim"), "someone's file");
  EXPECT_FALSE(fs::is_symlink(installer()));
  EXPECT_EQ(read_file(installer()), signed_installer());
}

TEST_F(DownloadTest, SomethingThatCannotBeRemovedStopsTheDownloadBeforeCurlRuns) {
  use_temp_folder("tmp");
  fs::create_directories(installer() / "inside");
  serve(signed_installer());
  const auto result = download_installer("https://u.example/i", test_trust());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Download execution failed: File exists");
  EXPECT_FALSE(fs::exists(log_));
}

// ---- a downloader that cannot be started ---------------------------------------------------------

// Runs `body` in a forked child with the ids of "nobody" and no right to start processes; its
// answer, or none when it did not report.
std::optional<std::string> as_nobody_without_processes(const std::function<std::string()>& body) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    constexpr uid_t kNobody = 65534;
    std::string report = "=";
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kNobody, kNobody, kNobody) != 0 ||
        ::setresuid(kNobody, kNobody, kNobody) != 0) {
      report = "!cannot become nobody";
    } else {
      const rlimit none{0, 0};
      ::setrlimit(RLIMIT_NPROC, &none);
      report += body();
    }
    if (::write(channel[1], report.data(), report.size()) < 0) ::_exit(2);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string received;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  testing::wait_for_child(child);
  if (received.empty() || received[0] != '=') return std::nullopt;
  return received.substr(1);
}

TEST_F(DownloadTest, DownloaderThatCannotStartFailsWithTheSystemsText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  use_temp_folder("nobody's");
  ASSERT_EQ(::chown(temp_.c_str(), 65534, 65534), 0);
  serve(signed_installer());
  const auto answer = as_nobody_without_processes([] {
    const auto result = download_installer("https://u.example/i", test_trust());
    return result ? std::string("succeeded") : result.error();
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "Download execution failed: Resource temporarily unavailable");
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(DownloadTest, FolderWithoutWriteAccessFailsBeforeCurlRuns) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
  use_temp_folder("root's");
  serve(signed_installer());
  const auto answer = as_nobody_without_processes([] {
    const auto result = download_installer("https://u.example/i", test_trust());
    return result ? std::string("succeeded") : result.error();
  });
  ASSERT_TRUE(answer.has_value());
  EXPECT_EQ(*answer, "Download execution failed: Permission denied");
}

// ---- the real curl on a loopback server ----------------------------------------------------------

// An HTTP server on 127.0.0.1 for the real curl. It answers every request with one fixed
// response, or, made with `never_answers`, takes each request, sends that response's start (if
// any) and never goes on (a server that hangs).
// It keeps the target of every request in arrival order and counts the clients that hung up
// on it while it kept them waiting; asked to, it hangs up on them itself.
class LoopbackServer {
 public:
  static constexpr bool never_answers = false;

  explicit LoopbackServer(std::string response, bool answers = true)
      : response_(std::move(response)), answers_(answers) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~LoopbackServer() {
    stopping_ = true;
    thread_.join();
    for (const int client : waiting_) ::close(client);
    ::close(listener_);
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  void hang_up_on_waiting_clients() { hang_up_ = true; }

  std::vector<std::string> targets() const {
    const std::lock_guard guard(lock_);
    return targets_;
  }
  // Whether `ready` came true within the deadline, as requests and hang-ups arrive.
  bool eventually(const std::function<bool(const std::vector<std::string>& targets, int hang_ups)>& ready) const {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(30), [&] { return ready(targets_, hang_ups_); });
  }

 private:
  void serve() {
    while (!stopping_) {
      if (hang_up_.exchange(false)) {
        for (const int client : waiting_) ::close(client);
        waiting_.clear();
      }
      std::vector<pollfd> watched{{listener_, POLLIN, 0}};
      for (const int client : waiting_) watched.push_back({client, POLLIN, 0});
      if (::poll(watched.data(), watched.size(), 50) <= 0) continue;
      for (std::size_t i = 1; i < watched.size(); ++i) {
        if (watched[i].revents == 0) continue;
        char byte;
        if (::read(watched[i].fd, &byte, 1) > 0) continue;
        ::close(watched[i].fd);
        std::erase(waiting_, watched[i].fd);
        const std::lock_guard guard(lock_);
        ++hang_ups_;
        changed_.notify_all();
      }
      if (watched[0].revents != 0) take_one();
    }
  }

  void take_one() {
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    {
      // "GET <target> HTTP/1.1"
      const auto first = request.find(' ');
      const auto second = request.find(' ', first + 1);
      const std::lock_guard guard(lock_);
      targets_.push_back(first == std::string::npos ? request : request.substr(first + 1, second - first - 1));
      changed_.notify_all();
    }
    for (std::size_t done = 0; done < response_.size();) {
      // curl hangs up early on an error status; that must not end the test with SIGPIPE.
      const ssize_t n = ::send(client, response_.data() + done, response_.size() - done, MSG_NOSIGNAL);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    if (!answers_) {
      waiting_.push_back(client);
      return;
    }
    ::shutdown(client, SHUT_RDWR);
    ::close(client);
  }

  std::string response_;
  bool answers_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_ = false, hang_up_ = false;
  std::vector<int> waiting_;  // clients taken and never answered; the serving thread's own
  mutable std::mutex lock_;
  mutable std::condition_variable changed_;
  std::vector<std::string> targets_;
  int hang_ups_ = 0;
  std::thread thread_;
};

std::string http_response(const std::string& status, const std::string& body, const std::string& headers = "") {
  return "HTTP/1.1 " + status + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + headers +
         "Connection: close\r\n\r\n" + body;
}

class RealCurl : public DownloadTest {
 protected:
  void SetUp() override {
    if (!fs::exists("/usr/bin/curl")) GTEST_SKIP() << "curl is not installed";
    use_temp_folder("O'Neil $(x)");
  }
  EnvironmentSwitch no_proxy_{"no_proxy", "*"};
};

TEST_F(RealCurl, DownloadsAndChecksTheInstaller) {
  LoopbackServer server(http_response("200 OK", signed_installer()));
  const auto result = download_installer(server.url("/Tovrin_Setup.exe?v='1.1.0'"), test_trust());
  EXPECT_TRUE(result.has_value()) << result.error();
  EXPECT_EQ(read_file(installer()), signed_installer());
}

// The address is fetched as it is written: braces and brackets are no patterns of names or
// numbers to fetch several files by, and no range to refuse.
TEST_F(RealCurl, AddressIsFetchedAsGivenWithBracesAndBrackets) {
  for (const std::string target : {"/setup{a,b}.exe", "/v[2].exe", "/r[1-2]/x.exe"}) {
    LoopbackServer server(http_response("200 OK", signed_installer()));
    const auto result = download_installer(server.url(target), test_trust());
    EXPECT_TRUE(result.has_value()) << target << ": " << result.error();
    EXPECT_EQ(server.targets(), std::vector<std::string>{target});
    EXPECT_EQ(read_file(installer()), signed_installer()) << target;
  }
}

// The program closes while curl waits on a server that took the request and never answers:
// curl is ended at once (the server sees it hang up), the download fails like any broken one,
// and its partial file stays for the next download to remove.
TEST_F(RealCurl, ClosingEndsADownloadStuckOnItsServer) {
  LoopbackServer server("", LoopbackServer::never_answers);
  std::stop_source closing;
  std::promise<void> returned;
  bool cut_off = false;
  std::thread closer([&] {
    server.eventually([](const auto& targets, int) { return !targets.empty(); });
    closing.request_stop();
    // A download the stop did not end would wait for ever: the server ends it, and the test fails.
    if (returned.get_future().wait_for(std::chrono::seconds(30)) == std::future_status::timeout) {
      cut_off = true;
      server.hang_up_on_waiting_clients();
    }
  });
  const auto result = download_installer(server.url("/Tovrin_Setup.exe"), test_trust(), closing.get_token());
  returned.set_value();
  closer.join();
  EXPECT_FALSE(cut_off) << "the download went on after the stop";
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to download update installer (curl returned non-zero exit code)");
  EXPECT_TRUE(server.eventually([](const auto&, int hang_ups) { return hang_ups == 1; })) << "curl is still connected";
  EXPECT_EQ(server.targets(), std::vector<std::string>{"/Tovrin_Setup.exe"});
  EXPECT_FALSE(fs::exists(installer())) << "the empty file of the download is left";
}

// A server that takes the request and never answers, and one that sends its headers and then
// nothing: with no stop at all, the download ends once it has made no progress for the stall
// window (1 s here; the program's is kDownloadStallWindow), and curl says so with its own exit
// code for a timeout.
TEST_F(RealCurl, StalledDownloadEndsByItself) {
  constexpr int kCurlTimedOut = 28;
  for (const bool headers_first : {false, true}) {
    SCOPED_TRACE(headers_first ? "headers, then nothing" : "nothing at all");
    std::optional<LoopbackServer> silent, trickle;
    if (headers_first) {
      trickle.emplace("HTTP/1.1 200 OK\r\nContent-Length: 2000000\r\n\r\nMZ", LoopbackServer::never_answers);
    } else {
      silent.emplace("", LoopbackServer::never_answers);
    }
    LoopbackServer& server = headers_first ? *trickle : *silent;
    std::promise<void> returned;
    bool cut_off = false;
    std::thread guard([&] {
      // A download that never ends would hold the test for ever: the server ends it, and the test fails.
      if (returned.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::timeout) {
        cut_off = true;
        server.hang_up_on_waiting_clients();
      }
    });
    const auto ended =
        run_hidden_script(sh_download_script(server.url("/Tovrin_Setup.exe"), installer().string(), std::chrono::seconds(1)));
    returned.set_value();
    guard.join();
    EXPECT_FALSE(cut_off) << "the stalled download did not end by itself";
    ASSERT_TRUE(ended.has_value()) << ended.error();
    EXPECT_EQ(*ended, std::optional<int>(kCurlTimedOut));
  }
}

TEST_F(RealCurl, ErrorStatusIsANonZeroExit) {
  LoopbackServer server(http_response("404 Not Found", std::string(2'000'000, 'e')));
  const auto result = download_installer(server.url("/missing"), test_trust());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to download update installer (curl returned non-zero exit code)");
}

TEST_F(RealCurl, RedirectToALocalFileIsNotFollowed) {
  LoopbackServer server(http_response("302 Found", "", "Location: file:///etc/passwd\r\n"));
  const auto result = download_installer(server.url("/moved"), test_trust());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to download update installer (curl returned non-zero exit code)");
  EXPECT_FALSE(fs::exists(installer()));
}

TEST_F(RealCurl, ClosedPortIsANonZeroExit) {
  // A port that was just free and is not listened on.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ::close(probe);
  const auto result =
      download_installer("http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", test_trust());
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error(), "Failed to download update installer (curl returned non-zero exit code)");
}

// ---- through the command registry, as the page calls them -------------------------------------

// Each call answers with its body's text unchanged; none of them may start anything but the
// download, and the process goes on.
TEST_F(DownloadTest, RegistryAnswersWithTheBodiesTexts) {
  use_temp_folder("O'Neil");
  const std::string url = kHostileUrls.front();
  const nlohmann::json download = {{"installerUrl", url}};

  use_fake_curl("none", 22);
  EXPECT_EQ(testing_support::call_command("download_and_run_update", download),
            std::unexpected(std::string("Failed to download update installer (curl returned non-zero exit code)")));
  EXPECT_EQ(curl_arguments(), expected_curl_arguments(installer(), url));

  // A file the build's trust refuses, once downloaded and again at the restart.
  serve(testing::installer_script(root_ / "ran"));
  EXPECT_EQ(testing_support::call_command("download_and_run_update", download),
            std::unexpected(signature_refused_text(installer())));
  EXPECT_EQ(testing_support::call_command("relaunch_app", nlohmann::json::object()),
            std::unexpected(signature_refused_text(installer())));
  EXPECT_FALSE(fs::exists(root_ / "ran"));

  fs::remove(installer());
  EXPECT_EQ(testing_support::call_command("relaunch_app", nullptr),
            std::unexpected("Installer file not found at: " + installer().string()));
}

// A download the page started as the program closes is ended with it: the task's job gets the
// runtime's closing().
TEST_F(DownloadTest, RegistryHandsTheDownloadTheRuntimesClosing) {
  use_temp_folder("tmp");
  use_fake_curl("hang");
  testing_support::ManualRuntime runtime;
  auto reply = std::make_shared<testing_support::RecordingReply>();
  ASSERT_TRUE(dispatch_command(
      CommandCall{"download_and_run_update", {{"installerUrl", "https://u.example/i"}}, nullptr, reply}, runtime));
  runtime.closing_source.request_stop();
  runtime.run_all();
  EXPECT_EQ(reply->rejected, "Failed to download update installer (curl returned non-zero exit code)");
}

}  // namespace
}  // namespace tovrin::updater
