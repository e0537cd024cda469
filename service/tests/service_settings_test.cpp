// The service's settings: defaults, the config file (and the one shipped in config/), flags
// over the file, and the values refused, the Gemini base address above all.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include "settings.hpp"

using namespace tovrin::service;
namespace fs = std::filesystem;

namespace {

class ConfigFile {
 public:
  explicit ConfigFile(const std::string& text) {
    // The pattern must be a writable array, because mkdtemp overwrites its trailing XXXXXX in
    // place with the new directory's unique name, and dir_ takes the result.
    char pattern[] = "/tmp/tovrin-service-settings-XXXXXX";
    dir_ = ::mkdtemp(pattern);
    std::ofstream(dir_ / "service.json") << text;
  }
  // Removing the whole directory on scope exit also runs when an ASSERT returns early from a test,
  // so each test's file is gone before the next one starts.
  ~ConfigFile() { fs::remove_all(dir_); }
  std::string path() const { return (dir_ / "service.json").string(); }
  const fs::path& dir() const { return dir_; }

 private:
  fs::path dir_;
};

// The vector holds only the flags, with no program name in front; a bare word such as serve is
// refused as an unexpected argument.
std::expected<CommandLine, std::string> parse(std::vector<std::string> args) { return parse_command_line(args); }

// Without flags or a config file, parsing still succeeds and fills every default; the Gemini
// origin keeps its explicit :443 and the path prefix is empty.
TEST(Settings, DefaultsWithoutConfigOrFlags) {
  auto line = parse({});
  ASSERT_TRUE(line.has_value()) << line.error();
  const ServiceSettings& s = line->settings;
  EXPECT_EQ(s.listen_address, "127.0.0.1");
  EXPECT_EQ(s.port, 8737);
  EXPECT_EQ(s.gemini.origin, "https://generativelanguage.googleapis.com:443");
  EXPECT_EQ(s.gemini.path_prefix, "");
  EXPECT_EQ(s.model_order, (std::vector<std::string>{"gemini-2.5-flash", "gemini-2.5-flash-lite", "gemini-2.0-flash"}));
  EXPECT_TRUE(s.manifest_path.empty());
  EXPECT_TRUE(s.installer_path.empty());
  EXPECT_EQ(s.allowed_origins, std::vector<std::string>{"tovrin://localhost"});
  EXPECT_EQ(s.max_request_bytes, 8u * 1024 * 1024);
}

// Relative paths in the shipped file resolve against that file's own directory, so the manifest
// and installer are expected beside it.
TEST(Settings, TheShippedConfigFileLoads) {
  auto line = parse({"--config", TOVRIN_SERVICE_CONFIG});
  ASSERT_TRUE(line.has_value()) << line.error();
  EXPECT_EQ(line->settings.port, 8737);
  EXPECT_EQ(line->settings.manifest_path, fs::path(TOVRIN_SERVICE_CONFIG).parent_path() / "release-manifest.json");
  EXPECT_EQ(line->settings.installer_path, fs::path(TOVRIN_SERVICE_CONFIG).parent_path() / "Tovrin_Setup.exe");
}

// The config gives allowed_origins as one string rather than an array and is still accepted; its
// seconds are fractions, so 2.5 becomes 2500 ms and 0.25 becomes 250 ms.
TEST(Settings, FlagsOverrideTheConfigFileWhereverItComes) {
  ConfigFile config(R"({"port": 9000, "listen_address": "0.0.0.0", "model_order": ["a", "b"],
    "manifest_path": "releases/manifest.json", "installer_path": "/srv/Tovrin_Setup.exe",
    "allowed_origins": "tovrin://localhost", "gemini_timeout_seconds": 2.5, "client_timeout_seconds": 0.25,
    "max_connections": 8, "max_connections_per_address": 3, "max_request_bytes": 1048576})");
  // --port=9100 comes before --config yet beats the file's 9000, so flags win wherever they stand.
  // Both the --flag value and --flag=value forms are used. Repeated --allowed-origin flags pile up
  // in order and replace the file's list.
  auto line = parse({"--port=9100", "--model-order", "models/x, y", "--config", config.path(),
                     "--allowed-origin", "http://localhost:1420", "--allowed-origin=tovrin://localhost",
                     "--gemini-base", "http://127.0.0.1:4010/"});
  ASSERT_TRUE(line.has_value()) << line.error();
  const ServiceSettings& s = line->settings;
  EXPECT_EQ(s.port, 9100);
  EXPECT_EQ(s.listen_address, "0.0.0.0");
  // "models/x, y" yields x and y, so a leading models/ and the spaces around commas are dropped.
  EXPECT_EQ(s.model_order, (std::vector<std::string>{"x", "y"}));
  // A relative manifest_path joins the config file's directory, while the absolute installer_path
  // stays as given.
  EXPECT_EQ(s.manifest_path, config.dir() / "releases/manifest.json");
  EXPECT_EQ(s.installer_path, fs::path("/srv/Tovrin_Setup.exe"));
  EXPECT_EQ(s.allowed_origins, (std::vector<std::string>{"http://localhost:1420", "tovrin://localhost"}));
  // The trailing slash of the base leaves no path prefix, and the origin keeps the given port
  // 4010.
  EXPECT_EQ(s.gemini.origin, "http://127.0.0.1:4010");
  EXPECT_EQ(s.gemini_timeout, std::chrono::milliseconds(2500));
  EXPECT_EQ(s.client_timeout, std::chrono::milliseconds(250));
  EXPECT_EQ(s.max_connections, 8u);
  EXPECT_EQ(s.max_connections_per_address, 3u);
  EXPECT_EQ(s.max_request_bytes, 1048576u);
}

// error_part is only a fragment that the refusal message must contain, not the whole message.
struct Refused {
  std::string name;
  std::vector<std::string> args;
  std::string config;  // written to a file and passed with --config when not empty
  std::string error_part;
};
// gtest prints parameters through this overload, so failure output and listings show the case name
// instead of the struct's bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << c.name; }

class SettingsRefused : public ::testing::TestWithParam<Refused> {};

// The config flag is appended after the case's own args. The optional keeps the file alive until
// parse has read it and deletes it when the test ends.
TEST_P(SettingsRefused, WithTheReason) {
  std::vector<std::string> args = GetParam().args;
  std::optional<ConfigFile> config;
  if (!GetParam().config.empty()) {
    config.emplace(GetParam().config);
    args.push_back("--config");
    args.push_back(config->path());
  }
  auto line = parse(args);
  ASSERT_FALSE(line.has_value());
  // Matching a fragment lets the wording around it change; the full message is printed on failure.
  EXPECT_NE(line.error().find(GetParam().error_part), std::string::npos) << line.error();
}

// Each instantiation is named after its case, so names must stay unique and made of letters,
// digits or underscores. Plain http is refused for every host that is not loopback, including a
// name that merely begins with 127.0.0.1.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsRefused,
    ::testing::Values(
        Refused{"UnknownFlag", {"--prot", "1"}, "", "unknown flag --prot"},
        Refused{"FlagWithoutValue", {"--port"}, "", "--port needs a value"},
        Refused{"PortText", {"--port", "http"}, "", "port must be"},
        Refused{"PortTooHigh", {"--port", "70000"}, "", "port must be"},
        Refused{"BareArgument", {"serve"}, "", "unexpected argument"},
        Refused{"MissingConfig", {"--config", "/nonexistent/service.json"}, "", "cannot read the config file"},
        Refused{"ConfigNotObject", {}, "[1]", "not a JSON object"},
        Refused{"UnknownSetting", {}, R"({"prot": 1})", "unknown setting \"prot\""},
        Refused{"PortInConfig", {}, R"({"port": "8737"})", "port must be"},
        Refused{"BadModel", {"--model-order", "gemini-2.5-flash,../x"}, "", "is not a model id"},
        Refused{"NoModels", {"--model-order", " , "}, "", "at least one model"},
        Refused{"WildcardOrigin", {"--allowed-origin", "*"}, "", "not scheme://host[:port]"},
        Refused{"OriginWithPath", {"--allowed-origin", "tovrin://localhost/"}, "", "not scheme://host[:port]"},
        Refused{"ZeroTimeout", {}, R"({"gemini_timeout_seconds": 0})", "above 0"},
        Refused{"TinyBodyBound", {}, R"({"max_request_bytes": 10})", "max_request_bytes"},
        Refused{"PlainHttpToGoogle", {"--gemini-base", "http://generativelanguage.googleapis.com"}, "", "http only for a loopback host"},
        Refused{"PlainHttpToLan", {"--gemini-base", "http://192.168.1.10:8080"}, "", "loopback"},
        Refused{"OtherScheme", {"--gemini-base", "ftp://example.com"}, "", "must be https"},
        Refused{"WithQuery", {"--gemini-base", "https://example.com/?key=1"}, "", "must be https"},
        Refused{"WithUserinfo", {"--gemini-base", "https://user@example.com"}, "", "must be https"},
        Refused{"BadPort", {"--gemini-base", "https://example.com:0"}, "", "must be https"},
        Refused{"LookAlikeLoopback", {"--gemini-base", "http://127.0.0.1.example.com"}, "", "loopback"}),
    [](const auto& info) { return info.param.name; });

TEST(Settings, GeminiBaseAddresses) {
  struct Case {
    std::string url;
    std::string origin;
    std::string prefix;
  };
  for (const auto& c : std::vector<Case>{
           {"https://generativelanguage.googleapis.com", "https://generativelanguage.googleapis.com:443", ""},
           {"https://proxy.example.com:8443/google/", "https://proxy.example.com:8443", "/google"},
           {"http://127.0.0.1:5000", "http://127.0.0.1:5000", ""},
           {"http://localhost", "http://localhost:80", ""},
           {"http://[::1]:5000", "http://[::1]:5000", ""},
       }) {
    auto e = parse_gemini_base(c.url);
    // The ASSERT stops the loop at the first refused URL and names it with the reason.
    ASSERT_TRUE(e.has_value()) << c.url << ": " << e.error();
    EXPECT_EQ(e->origin, c.origin) << c.url;
    EXPECT_EQ(e->path_prefix, c.prefix) << c.url;
  }
}

// --help succeeds even after other flags and sets show_help instead of refusing; the usage text
// must mention the --gemini-base flag.
TEST(Settings, HelpNeedsNothingElse) {
  auto line = parse({"--port", "1", "--help"});
  ASSERT_TRUE(line.has_value());
  EXPECT_TRUE(line->show_help);
  EXPECT_NE(usage_text().find("--gemini-base URL"), std::string::npos);
}

}  // namespace
