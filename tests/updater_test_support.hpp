#pragma once
// Shared by the updater tests: scratch folders, environment switches, running programs without
// a shell, waiting for children with a deadline, and a small certificate authority made with
// the openssl program, whose installers are signed with scripts/sign-installer.sh.

#include "scratch_folder.hpp"

#include "updater/installer_signature.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tovrin::updater::testing {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& path, std::string_view content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

// An executable sh script; the body follows the #! line.
inline void write_script(const fs::path& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
}

// NUL-separated words, as the stand-in programs record their arguments.
inline std::vector<std::string> split_nul(const std::string& text) {
  std::vector<std::string> words;
  std::string word;
  for (const char c : text) {
    if (c == '\0') {
      words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

// Where scratch folders go: the temporary folder as it was when the test program started, not
// the one a test has switched TMPDIR to.
inline const fs::path kScratchBase = fs::temp_directory_path();

// A scratch folder under kScratchBase that the "nobody" user of the tests that give up root can reach.
class ScratchFolder : public testing_support::ScratchFolder {
 public:
  ScratchFolder() : testing_support::ScratchFolder(kScratchBase) {
    fs::permissions(path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                fs::perms::others_read | fs::perms::others_exec);
  }
};

class EnvironmentSwitch {
 public:
  EnvironmentSwitch(std::string name, const std::optional<std::string>& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
    if (value)
      ::setenv(name_.c_str(), value->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  ~EnvironmentSwitch() {
    if (previous_)
      ::setenv(name_.c_str(), previous_->c_str(), 1);
    else
      ::unsetenv(name_.c_str());
  }
  EnvironmentSwitch(const EnvironmentSwitch&) = delete;
  EnvironmentSwitch& operator=(const EnvironmentSwitch&) = delete;

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Starts `argv` directly (no shell), output to this process's streams; the child's pid.
inline pid_t start_program(const std::vector<std::string>& argv, const std::function<void()>& in_child = {}) {
  const pid_t child = ::fork();
  if (child == 0) {
    if (in_child) in_child();
    std::vector<char*> raw;
    for (const auto& word : argv) raw.push_back(const_cast<char*>(word.c_str()));
    raw.push_back(nullptr);
    ::execv(raw[0], raw.data());
    ::_exit(127);
  }
  return child;
}

// The wait status once the child has ended, or none when it had not by the deadline (it is
// then left running for the caller to kill).
inline std::optional<int> wait_for_child(pid_t child, std::chrono::milliseconds deadline = std::chrono::seconds(40)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    int status = 0;
    const pid_t done = ::waitpid(child, &status, WNOHANG);
    if (done == child) return status;
    if (done < 0) return std::nullopt;
    if (std::chrono::steady_clock::now() > end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Runs a program to its end; its exit code, or -1 when it did not exit normally.
inline int run_program(const std::vector<std::string>& argv) {
  const auto status = wait_for_child(start_program(argv), std::chrono::seconds(120));
  return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1;
}

// Polls until `ready` holds; false when it still does not after the deadline.
inline bool eventually(const std::function<bool()>& ready,
                       std::chrono::milliseconds deadline = std::chrono::seconds(40)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!ready()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The one-letter state of a process as the kernel shows it, or empty when it is gone.
inline std::string process_state(pid_t pid) {
  const std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  const auto close = stat.rfind(") ");
  return close == std::string::npos || close + 2 >= stat.size() ? std::string() : stat.substr(close + 2, 1);
}

// ---- a certificate authority for the tests ------------------------------------------------------

inline const std::string kTestPublisher = "Tovrin Test Publisher";

struct Signer {
  fs::path certificate;
  fs::path key;
  fs::path chain;  // intermediates to include, or empty
};

// Keys and certificates made once per test program in a folder of its own.
class TestAuthority {
 public:
  static const TestAuthority& get() {
    static const TestAuthority authority;
    return authority;
  }

  fs::path ca_file;         // the trusted root
  Signer publisher;         // code signing, the expected name, issued by the root
  Signer via_intermediate;  // the same name, issued by an intermediate under the root
  Signer without_usage;     // the expected name, no extended key usage at all
  Signer other_publisher;   // code signing, another name
  Signer web_server;        // the expected name, for TLS servers only
  Signer untrusted;         // code signing, the expected name, from a root nobody trusts

  // Appends a trailer made by the signing script; false when the script failed.
  bool sign(const fs::path& input, const fs::path& output, const Signer& signer) const {
    std::vector<std::string> argv = {"/bin/bash", std::string(TOVRIN_SOURCE_DIR) + "/scripts/sign-installer.sh",
                                     "--cert",    signer.certificate.string(),
                                     "--key",     signer.key.string()};
    if (!signer.chain.empty()) {
      argv.push_back("--chain");
      argv.push_back(signer.chain.string());
    }
    argv.push_back(input.string());
    argv.push_back(output.string());
    return run_program(argv) == 0;
  }

  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

 private:
  TestAuthority() {
    make_root("root", "Tovrin Test Root");
    make_root("stranger", "Stranger Root");
    ca_file = folder_.path() / "root.pem";
    publisher = issue("publisher", kTestPublisher, "root", "extendedKeyUsage=codeSigning\n");
    without_usage = issue("plain", kTestPublisher, "root", "");
    other_publisher = issue("other", "Someone Else Ltd", "root", "extendedKeyUsage=codeSigning\n");
    web_server = issue("web", kTestPublisher, "root", "extendedKeyUsage=serverAuth\n");
    untrusted = issue("untrusted", kTestPublisher, "stranger", "extendedKeyUsage=codeSigning\n");
    issue("intermediate", "Tovrin Test Intermediate", "root",
          "basicConstraints=critical,CA:TRUE\nkeyUsage=critical,keyCertSign\n");
    via_intermediate = issue("chained", kTestPublisher, "intermediate", "extendedKeyUsage=codeSigning\n");
    via_intermediate.chain = folder_.path() / "intermediate.pem";
  }

  std::string at(const std::string& name) const { return (folder_.path() / name).string(); }

  void openssl(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), "/usr/bin/openssl");
    if (run_program(arguments) != 0) throw std::runtime_error("openssl failed: " + arguments[1]);
  }

  void make_root(const std::string& name, const std::string& common_name) const {
    openssl({"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout",
             at(name + ".key"), "-out", at(name + ".pem"), "-days", "30", "-subj", "/CN=" + common_name, "-addext",
             "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign"});
  }

  Signer issue(const std::string& name, const std::string& common_name, const std::string& issuer,
               const std::string& extensions) const {
    openssl({"req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", at(name + ".key"),
             "-out", at(name + ".csr"), "-subj", "/O=Tovrin Tests/CN=" + common_name});
    const std::string extension_file = at(name + ".ext");
    write_file(extension_file, extensions.find("CA:TRUE") != std::string::npos
                                   ? extensions
                                   : "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n" + extensions);
    openssl({"x509", "-req", "-in", at(name + ".csr"), "-CA", at(issuer + ".pem"), "-CAkey", at(issuer + ".key"),
             "-set_serial", std::to_string(++serial_), "-days", "30", "-extfile", extension_file, "-out",
             at(name + ".pem")});
    return Signer{at(name + ".pem"), at(name + ".key"), {}};
  }

  ScratchFolder folder_;
  mutable int serial_ = 1000;
};

// What the tests trust: the test root and nothing else.
inline InstallerTrust test_trust() {
  return InstallerTrust{kTestPublisher, TestAuthority::get().ca_file.string(), false};
}

// A stand-in installer: a script that records its arguments (NUL-separated) in `record`, runs
// `extra` and ends before the signature trailer; padded with a comment to at least `bytes`.
inline std::string installer_script(const fs::path& record, const std::string& extra = "",
                                    std::size_t bytes = 1'100'000) {
  std::string body = "printf '%s\\0' \"$@\" > '" + record.string() + "'\n" + extra + "exit 0\n";
  std::string script = "#!/bin/sh\n" + body;
  if (script.size() < bytes) script += "#" + std::string(bytes - script.size() - 2, 'x') + "\n";
  return script;
}

}  // namespace tovrin::updater::testing
