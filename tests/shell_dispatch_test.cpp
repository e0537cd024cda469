// Name matching, argument decoding and the answers of the command table.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <unistd.h>

#include "embedding/metadata_run.hpp"
#include "embedding/xmp_packet.hpp"
#include "embedding_test_support.hpp"
#include "command_call.hpp"
#include "shell/command_registry.hpp"
#include "shell/shell_commands.hpp"

namespace tovrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// mkdtemp replaces the X's with a unique suffix and creates the folder; each caller removes it
// with remove_all when done.
fs::path scratch_folder() {
  std::string pattern = (fs::temp_directory_path() / "tovrin-dispatch-XXXXXX").string();
  return ::mkdtemp(pattern.data());
}

using testing_support::ManualRuntime;
using testing_support::RecordingReply;

// Records every window operation in call order; maximize and unmaximize update the maximized flag
// before recording.
struct FakeWindow : HostWindow {
  bool maximized = false;
  bool query_fails = false;
  std::vector<std::string> calls;
  std::expected<void, std::string> close() override { return record("close"); }
  std::expected<void, std::string> minimize() override { return record("minimize"); }
  std::expected<bool, std::string> is_maximized() override {
    calls.push_back("is_maximized");
    // With query_fails set the state query fails, letting a test check that no operation follows a
    // failed query.
    if (query_fails) return std::unexpected(std::string("no window"));
    return maximized;
  }
  // The comma operator sets the flag, then returns record's result, which is always a failure.
  std::expected<void, std::string> maximize() override { return maximized = true, record("maximize"); }
  std::expected<void, std::string> unmaximize() override { return maximized = false, record("unmaximize"); }
  std::expected<void, std::string> record(const char* name) {
    calls.push_back(name);
    return std::unexpected(std::string("the window system refused"));  // answers must stay null anyway
  }
};

// Dispatch happens in the constructor and handled keeps its result; a command that answers during
// dispatch has filled reply already, while a task command waits until runtime is drained.
struct Call {
  ManualRuntime runtime;
  std::shared_ptr<RecordingReply> reply = std::make_shared<RecordingReply>();
  bool handled = false;
  Call(std::string name, json payload, HostWindow* window = nullptr) {
    handled = dispatch_command(CommandCall{std::move(name), std::move(payload), window, reply}, runtime);
  }
};

TEST(CommandMatching, FindsOnlyExactNames) {
  const char* names[] = {"open_url",          "get_drives",         "window_close",
                         "relaunch_app",      "get_subfolders",     "window_minimize",
                         "export_csv_file",   "get_folder_assets",  "get_file_thumbnail",
                         "log_frontend_error", "rename_asset_files", "parse_vector_version",
                         "write_asset_metadata", "window_toggle_maximize", "download_and_run_update",
                         "get_api_key",       "store_api_key"};
  // find_command gives an index of 0 or more for a name in the table and -1 otherwise; matching is
  // exact, so a change of case, a space, a missing or an extra character all miss.
  for (const char* name : names) EXPECT_GE(find_command(name), 0) << name;
  const char* strangers[] = {"Get_Drives", "get_drives ", " get_drives", "get_drive", "", "open_ur",
                             "download_and_run_update_", "GET_DRIVES"};
  for (const char* name : strangers) EXPECT_EQ(find_command(name), -1) << '"' << name << '"';
  // The explicit length 11 keeps a trailing NUL in the view, which must not match: the whole
  // length counts, not a C-string prefix.
  EXPECT_EQ(find_command(std::string_view("get_drives\0", 11)), -1);
}

// The registry's order is the matching order (length, then bytes) whatever order the
// subsystems list their entries in; every name is there once, 8 to 23 bytes long.
TEST(CommandRegistry, TableIsInMatchingOrderWithEachNameOnce) {
  const auto table = command_table();
  std::vector<std::string_view> names;
  for (const auto& entry : table) names.push_back(entry.name);
  // The page's fifteen, and beside them the credential store's get_api_key and store_api_key.
  EXPECT_EQ(names, (std::vector<std::string_view>{
                       "open_url", "get_drives", "get_api_key", "relaunch_app", "window_close", "store_api_key",
                       "get_subfolders", "export_csv_file", "window_minimize", "get_folder_assets",
                       "get_file_thumbnail", "log_frontend_error", "rename_asset_files", "parse_vector_version",
                       "write_asset_metadata", "window_toggle_maximize", "download_and_run_update"}));
  // find_command must return each entry's own position, which ties lookup to table order, and
  // every entry needs an adapter.
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(find_command(table[i].name), static_cast<int>(i)) << table[i].name;
    EXPECT_NE(table[i].adapter, nullptr) << table[i].name;
  }
  // Sorted by length first, "open_url" with 8 bytes comes first and "download_and_run_update" with
  // 23 last; names of equal length, like "relaunch_app" and "window_close" at 12, follow their
  // bytes.
  EXPECT_EQ(table.front().name.size(), 8u);
  EXPECT_EQ(table.back().name.size(), 23u);
  // Entries flagged as_task run off the event loop; the list keeps table order.
  std::vector<std::string_view> tasks;
  for (const auto& entry : table)
    if (entry.runs.as_task) tasks.push_back(entry.name);
  EXPECT_EQ(tasks, (std::vector<std::string_view>{"get_api_key", "relaunch_app", "store_api_key", "get_file_thumbnail",
                                                  "write_asset_metadata", "download_and_run_update"}));
}

TEST(CommandMatching, UnknownNameIsNotHandledAndGetsNoAnswer) {
  // An unknown name is not handled and the reply gets no answer; the not-found text comes
  // separately from unknown_command_text.
  Call call("Get_Drives", json::object());
  EXPECT_FALSE(call.handled);
  EXPECT_EQ(call.reply->answers, 0);
  EXPECT_EQ(unknown_command_text("Get_Drives"), "command Get_Drives not found");
}

struct DecodingCase {
  const char* command;
  const char* payload;
  const char* names_key;  // the key the rejection must name
};

// Gives each parameter a readable name in failure output.
void PrintTo(const DecodingCase& c, std::ostream* os) { *os << c.command << ' ' << c.payload; }

class ArgumentDecoding : public ::testing::TestWithParam<DecodingCase> {};

TEST_P(ArgumentDecoding, RejectsNamingKeyAndCommand) {
  const auto& c = GetParam();
  Call call(c.command, json::parse(c.payload));
  ASSERT_TRUE(call.handled);
  // Drained because task commands such as write_asset_metadata decode inside their job.
  call.runtime.run_all();
  ASSERT_TRUE(call.reply->rejected) << "payload " << c.payload;
  // Exactly one answer, and the rejection names both the bad key and the command in backticks.
  EXPECT_EQ(call.reply->answers, 1);
  EXPECT_NE(call.reply->rejected->find(std::string("`") + c.names_key + "`"), std::string::npos) << *call.reply->rejected;
  EXPECT_NE(call.reply->rejected->find(std::string("`") + c.command + "`"), std::string::npos) << *call.reply->rejected;
}

// The cases cover a null, missing or mistyped value, a payload that is not an object, an array
// element of the wrong type, and a required key missing beside valid ones.
INSTANTIATE_TEST_SUITE_P(
    EdgeCases, ArgumentDecoding,
    ::testing::Values(DecodingCase{"get_subfolders", R"({"path": null})", "path"},
                      DecodingCase{"get_subfolders", R"({})", "path"},
                      DecodingCase{"get_subfolders", R"([1, 2])", "path"},
                      DecodingCase{"get_folder_assets", R"({"folderPath": 3})", "folderPath"},
                      DecodingCase{"rename_asset_files", R"({"filePaths": ["/nowhere/a.jpg"]})", "newBaseName"},
                      DecodingCase{"rename_asset_files", R"({"filePaths": "/nowhere/a.jpg", "newBaseName": "b"})",
                                   "filePaths"},
                      DecodingCase{"rename_asset_files", R"({"filePaths": ["a", 1], "newBaseName": "b"})", "filePaths"},
                      DecodingCase{"export_csv_file", R"({"folderPath": "/tmp", "csvContent": "x", "fileName": 7})",
                                   "fileName"},
                      DecodingCase{"export_csv_file", R"({"csvContent": "x"})", "folderPath"},
                      DecodingCase{"open_url", R"({"url": false})", "url"},
                      DecodingCase{"log_frontend_error", R"({})", "message"},
                      DecodingCase{"write_asset_metadata", R"({"filePaths": [], "titleEn": "", "descEn": ""})",
                                   "keywordsEn"},
                      DecodingCase{"download_and_run_update", R"({"installerUrl": null})", "installerUrl"}));

TEST(ArgumentDecoding, FirstFailingArgumentInTableOrderWins) {
  // folderPath is missing and fileName is a number, yet only folderPath is named, so decoding
  // stops at the first failure in table order; the rejection is there without draining, so this
  // command answers during dispatch.
  Call call("export_csv_file", json::parse(R"({"fileName": 7})"));
  ASSERT_TRUE(call.reply->rejected);
  EXPECT_NE(call.reply->rejected->find("`folderPath`"), std::string::npos);
  EXPECT_EQ(call.reply->rejected->find("`fileName`"), std::string::npos);
}

TEST(ArgumentDecoding, RenameWithMissingNameTouchesNoFile) {
  const fs::path dir = scratch_folder();
  // After the refused rename the file still exists and the folder still holds exactly one entry.
  std::ofstream(dir / "a.jpg") << "x";
  Call call("rename_asset_files", json{{"filePaths", {(dir / "a.jpg").string()}}});
  ASSERT_TRUE(call.reply->rejected);
  EXPECT_TRUE(fs::exists(dir / "a.jpg"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  fs::remove_all(dir);
}

TEST(ArgumentDecoding, CsvFileNameAbsentNullOrEmpty) {
  const fs::path dir = scratch_folder();
  // Absent and null reach the body as none: it saves under its default name.
  for (const char* payload : {R"({"csvContent": "a,b"})", R"({"csvContent": "a,b", "fileName": null})"}) {
    json args = json::parse(payload);
    // folderPath is set to the scratch folder for each payload.
    args["folderPath"] = dir.string();
    Call call("export_csv_file", args);
    ASSERT_TRUE(call.reply->resolved) << payload << ": " << call.reply->rejected.value_or("");
    // The resolved answer is a JSON string with the saved file's path, which must lie in the
    // scratch folder and exist.
    const std::string saved = json::parse(*call.reply->resolved).get<std::string>();
    EXPECT_EQ(fs::path(saved).parent_path(), dir);
    EXPECT_TRUE(fs::exists(saved));
  }
  // The empty text is a present name, and the body refuses it.
  Call empty("export_csv_file", json{{"folderPath", dir.string()}, {"csvContent", "a"}, {"fileName", ""}});
  // The empty name passes decoding as text, and the command body rejects it.
  EXPECT_TRUE(empty.reply->rejected);
  fs::remove_all(dir);
}

TEST(ArgumentDecoding, ExtraKeysAreIgnored) {
  // get_drives reads no arguments, so extra keys and even a payload that is not an object resolve
  // with an array.
  Call drives("get_drives", json{{"unexpected", 1}, {"path", nullptr}});
  ASSERT_TRUE(drives.reply->resolved) << drives.reply->rejected.value_or("");
  EXPECT_TRUE(json::parse(*drives.reply->resolved).is_array());
  Call drives_no_object("get_drives", json("not an object"));
  EXPECT_TRUE(drives_no_object.reply->resolved);

  // The extra key beside filePath is ignored, and a file that does not exist still resolves, with
  // a string.
  Call version("parse_vector_version", json{{"filePath", "/nowhere/x.eps"}, {"extra", {1, 2}}});
  ASSERT_TRUE(version.reply->resolved) << version.reply->rejected.value_or("");
  EXPECT_TRUE(json::parse(*version.reply->resolved).is_string());
}

TEST(AsyncCommands, AnswerComesFromTheTaskAfterDispatchReturned) {
  Call call("write_asset_metadata", json{{"filePaths", json::array()}, {"titleEn", "t"}, {"descEn", "d"}});
  EXPECT_TRUE(call.handled);
  // write_asset_metadata queues one job and answers nothing during dispatch; the missing
  // keywordsEn shows only after the job runs.
  EXPECT_EQ(call.reply->answers, 0) << "nothing may be decoded or answered inside dispatch";
  EXPECT_EQ(call.runtime.jobs.size(), 1u);
  call.runtime.run_all();
  ASSERT_TRUE(call.reply->rejected);
  EXPECT_NE(call.reply->rejected->find("`keywordsEn`"), std::string::npos);
}

// Title, description and keywords are three texts of one type: a mix-up between the decoded
// arguments and the body passes every type check. Each must reach the body in its own role, in
// the ExifTool arguments and in the appended packet alike. A stand-in ExifTool in the current
// folder records how it was started and then fails, so the run goes on to the packet too. It
// lies where only its owner can write, or the search would not take it.
TEST(AsyncCommands, WriteMetadataHandsEachTextToTheBodyInItsRole) {
  // The scratch folder's base comes from folder_kept_from_others; the script is written into the
  // bin folder under the working folder.
  testing_support::ScratchFolder scratch{testing_support::folder_kept_from_others()};
  const fs::path cwd = scratch.path() / "cwd";
  const fs::path args_log = scratch.path() / "exiftool.args";
  // The script writes each argument followed by a NUL into args_log, so arguments with spaces stay
  // whole, then exits with 1.
  testing_support::write_script(cwd / "bin" / "exiftool",
                                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + args_log.string() +
                                    "'\nexit 1\n");
  const std::string jpg = scratch / "photo.jpg";
  testing_support::write_file(jpg, "JPEG");
  const std::string title = "The title";
  const std::string description = "The description";
  const std::vector<std::string> keywords = {"first keyword", "second keyword"};

  // Both switches hold for the whole run: the working folder is cwd, and the search path is set to
  // scratch's "empty" entry.
  testing_support::WorkingFolderSwitch in_cwd(cwd);
  testing_support::SearchPathSwitch no_search_path((scratch.path() / "empty").string());
  // Standard output is captured and discarded so anything the run prints stays out of the test
  // output.
  testing::internal::CaptureStdout();
  Call call("write_asset_metadata",
            json{{"filePaths", {jpg}}, {"titleEn", title}, {"descEn", description}, {"keywordsEn", keywords}});
  call.runtime.run_all();
  testing::internal::GetCapturedStdout();

  // The answer is null although the script failed; without an answer the message shows the
  // rejection or "no answer".
  ASSERT_EQ(call.reply->resolved.value_or(call.reply->rejected.value_or("no answer")), "null");
  const std::string raw = testing_support::read_file(args_log);
  std::vector<std::string> started;
  // Splits the log at each NUL, so "a\0b\0" gives "a" then "b"; the script ends every argument
  // with a NUL, so none is lost.
  for (size_t begin = 0, end; (end = raw.find('\0', begin)) != std::string::npos; begin = end + 1)
    started.push_back(raw.substr(begin, end - begin));
  // The recorded arguments must equal what exiftool_arguments builds from the same title,
  // description and keywords, so swapped roles show as a mismatch.
  EXPECT_EQ(started, commands::exiftool_arguments(jpg, title, description, keywords));
  // The file's original bytes stay in place with the packet appended after them.
  EXPECT_EQ(testing_support::read_file(jpg), "JPEG" + commands::build_xmp_packet(title, description, keywords));
}

TEST(AsyncCommands, EachAsyncCommandHasItsFailurePrefix) {
  // Each task command has a prefix, relaunch_app its own; commands answered in place, and names
  // not in the table including a wrong-case one, give nullptr.
  EXPECT_STREQ(task_failure_prefix("write_asset_metadata"), "Task failed: ");
  EXPECT_STREQ(task_failure_prefix("download_and_run_update"), "Task failed: ");
  EXPECT_STREQ(task_failure_prefix("relaunch_app"), "Relaunch failed: ");
  EXPECT_STREQ(task_failure_prefix("get_api_key"), "Task failed: ");
  EXPECT_STREQ(task_failure_prefix("store_api_key"), "Task failed: ");
  EXPECT_STREQ(task_failure_prefix("get_file_thumbnail"), "Task failed: ");
  for (const char* sync : {"get_drives", "window_close", "export_csv_file", "open_url", "Relaunch_app", "nope"})
    EXPECT_EQ(task_failure_prefix(sync), nullptr) << sync;
}

TEST(AsyncCommands, AJobThatDoesNotCompleteGetsThePrefix) {
  for (const char* prefix : {"Task failed: ", "Relaunch failed: "}) {
    // A job that throws is answered by a rejection of the prefix followed by the exception's
    // what() text, here "Task failed: boom".
    ManualRuntime runtime;
    auto reply = std::make_shared<RecordingReply>();
    run_as_task(runtime, reply, []() -> std::expected<std::string, std::string> { throw std::runtime_error("boom"); },
                prefix);
    runtime.run_all();
    ASSERT_TRUE(reply->rejected);
    EXPECT_EQ(*reply->rejected, std::string(prefix) + "boom");
  }
  ManualRuntime runtime;
  auto reply = std::make_shared<RecordingReply>();
  // A job that returns text resolves with exactly that text.
  run_as_task(runtime, reply, []() -> std::expected<std::string, std::string> { return "null"; }, "Task failed: ");
  runtime.run_all();
  EXPECT_EQ(reply->resolved.value_or(""), "null");
}

TEST(WindowCommands, AnswerNullWhateverTheWindowSays) {
  FakeWindow window;
  // Every FakeWindow operation reports failure, yet each call resolves null, and the window sees
  // the operations in call order.
  for (const char* name : {"window_minimize", "window_minimize", "window_close"}) {
    Call call(name, json::object(), &window);
    EXPECT_EQ(call.reply->resolved.value_or(""), "null") << name;
  }
  EXPECT_EQ(window.calls, (std::vector<std::string>{"minimize", "minimize", "close"}));
}

TEST(WindowCommands, ToggleMaximizeTwiceMaximisesThenRestores) {
  FakeWindow window;
  // The toggle asks is_maximized first, then maximizes or unmaximizes according to the answer.
  Call first("window_toggle_maximize", json::object(), &window);
  EXPECT_TRUE(window.maximized);
  Call second("window_toggle_maximize", json::object(), &window);
  EXPECT_FALSE(window.maximized);
  EXPECT_EQ(window.calls, (std::vector<std::string>{"is_maximized", "maximize", "is_maximized", "unmaximize"}));
  EXPECT_EQ(second.reply->resolved.value_or(""), "null");

  FakeWindow broken;
  broken.query_fails = true;
  // After a failed query no operation runs, and the answer is still null.
  Call failed("window_toggle_maximize", json::object(), &broken);
  EXPECT_EQ(broken.calls, std::vector<std::string>{"is_maximized"}) << "no operation after a failed query";
  EXPECT_EQ(failed.reply->resolved.value_or(""), "null");
}

TEST(WindowCommands, WithoutACallingWindowTheCallIsRejected) {
  Call call("window_close", json::object(), nullptr);
  EXPECT_TRUE(call.reply->rejected);
}

TEST(OpenUrl, AnswersNullForAnyText) {
  // Nothing but http(s) is handed on; none of these may start anything, and all answer null.
  for (const char* url : {"", "not a url", "file:///etc/passwd", "javascript:alert(1)", "ftp://example.invalid/"}) {
    // Each text, the empty one included, resolves with null.
    Call call("open_url", json{{"url", url}});
    EXPECT_EQ(call.reply->resolved.value_or(""), "null") << url;
  }
}

TEST(FrontendErrorReport, ExactBytes) {
  // The report is a newline, the heading between the ANSI bold red and reset codes, a space, the
  // message unchanged, then two newlines.
  EXPECT_EQ(shell::frontend_error_report("x"), "\n\x1b[31;1m[REACT FRONTEND ERROR]\x1b[0m x\n\n");
  const std::string stack = "Error: boom\n    at f (a.js:1:2)\n  ";
  // A multiline stack with trailing spaces is kept byte for byte.
  EXPECT_EQ(shell::frontend_error_report(stack), "\n\x1b[31;1m[REACT FRONTEND ERROR]\x1b[0m " + stack + "\n\n");
}

TEST(FrontendErrorReport, GoesToStandardError) {
  testing::internal::CaptureStderr();
  // log_frontend_error answers during dispatch, so the capture already holds its report.
  Call call("log_frontend_error", json{{"message", "line 1\nline 2"}});
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(written, "\n\x1b[31;1m[REACT FRONTEND ERROR]\x1b[0m line 1\nline 2\n\n");
  EXPECT_EQ(call.reply->resolved.value_or(""), "null");
}

// Standard error is a pipe nobody reads any more, then no stream at all: the call still answers
// null and the process lives on (the default action of SIGPIPE would end it).
TEST(FrontendErrorReport, SurvivesABrokenOrClosedStream) {
  // Descriptor 2 is saved so it can be restored at the end.
  const int saved = ::dup(STDERR_FILENO);
  int ends[2];
  // With the read end closed, writes to the pipe fail; after the dup2, descriptor 2 is the only
  // holder of the write end.
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  ::dup2(ends[1], STDERR_FILENO);
  ::close(ends[1]);
  Call broken("log_frontend_error", json{{"message", "into a broken pipe"}});
  ::close(STDERR_FILENO);
  // With descriptor 2 closed, this write has no stream at all.
  Call closed("log_frontend_error", json{{"message", "into nothing"}});
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Both calls answered null, and the process is still running to check them.
  EXPECT_EQ(broken.reply->resolved.value_or(""), "null");
  EXPECT_EQ(closed.reply->resolved.value_or(""), "null");
}

}  // namespace
}  // namespace tovrin
