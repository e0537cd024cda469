// The credential store and the two API key commands against a real Secret Service: a private
// GNOME Keyring, or a session bus without any Secret Service. ctest runs this program twice
// through scripts/secret-service-session.sh, which sets TOVRIN_TEST_SECRET_SERVICE.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <string>
#include <unistd.h>

#include <libsecret/secret.h>
#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "platform/process.hpp"
#include "shell/api_key_commands.hpp"
#include "shell/command_registry.hpp"

namespace tovrin {
namespace {

using nlohmann::json;

// The test key; its "AIza" opening is the text that the refusal tests search error messages for,
// so a message that repeated the key would be caught.
const std::string kKey = "AIzaSyD-test_Key0123456789abcdefghijkl";

// The lookup's value, or a text that no secret equals when the lookup failed.
std::optional<std::string> looked_up(std::string_view item) {
  // lookup_credential gives either an error text or an optional secret, and an empty optional
  // means no entry; a failure becomes a text starting "lookup failed: ", so a comparison with an
  // expected value fails and prints the reason.
  auto found = platform::lookup_credential(item);
  if (!found) return "lookup failed: " + found.error();
  return *found;
}

std::string mode() {
  // The wrapper script sets this variable to "keyring" or "none"; when it is unset the empty text
  // is returned, every mode check fails and the fixtures skip.
  const char* value = std::getenv("TOVRIN_TEST_SECRET_SERVICE");
  return value ? value : "";
}

// Everything written to standard error while `work` runs.
std::string standard_error_of(const std::function<void()>& work) {
  // Flushing before the switch keeps text buffered earlier out of the capture.
  std::fflush(stderr);
  char path[] = "/tmp/tovrin-stderr-XXXXXX";
  // mkstemp replaces the X's in place and opens the new file, so path then holds the real name
  // needed by the unlink below.
  const int file = ::mkstemp(path);
  // The original descriptor is duplicated first so that dup2 can put it back after work has
  // written into the file.
  const int saved = ::dup(STDERR_FILENO);
  ::dup2(file, STDERR_FILENO);
  work();
  // Flushed while descriptor 2 still points at the file, or buffered text would reach the real
  // standard error after the restore.
  std::fflush(stderr);
  ::dup2(saved, STDERR_FILENO);
  ::close(saved);
  // Writing through descriptor 2 left the shared file offset at the end, so it is rewound before
  // the file is read back in 4096-byte pieces until read returns 0.
  std::string text;
  ::lseek(file, 0, SEEK_SET);
  char buffer[4096];
  for (ssize_t n; (n = ::read(file, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(file);
  ::unlink(path);
  return text;
}

// Keeps the texts given to resolve and reject; an empty optional means that outcome never
// happened, which lets tests check whether and how a command answered.
struct RecordingReply : CallReply {
  std::optional<std::string> resolved, rejected;
  void resolve(std::string text) override { resolved = std::move(text); }
  void reject(std::string text) override { rejected = std::move(text); }
};

// Runs the jobs where the test can see that the command went off the event loop.
struct ManualRuntime : TaskRuntime {
  // Blocking jobs and event-loop answers wait in separate queues, and nothing runs until the test
  // drains them, so the test sees which queue a command used.
  std::deque<std::function<void()>> jobs, answers;
  void spawn_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  void post_to_event_loop(std::function<void()> answer) override { answers.push_back(std::move(answer)); }
};

// One call through the command table, with the answer taken after its task has run.
std::shared_ptr<RecordingReply> call(const std::string& name, json payload) {
  ManualRuntime runtime;
  auto reply = std::make_shared<RecordingReply>();
  // Dispatch must accept the name, the reply must still be empty when dispatch returns, and
  // exactly one blocking job must be queued: together this shows the command's work left the event
  // loop.
  EXPECT_TRUE(dispatch_command(CommandCall{name, std::move(payload), nullptr, reply}, runtime));
  EXPECT_FALSE(reply->resolved || reply->rejected) << name << " answered on the event loop";
  EXPECT_EQ(runtime.jobs.size(), 1u);
  // A job may post its answer to the event-loop queue instead of answering directly; draining jobs
  // then answers in rounds until both queues are empty also covers anything an answer queues in
  // turn.
  while (!runtime.jobs.empty() || !runtime.answers.empty()) {
    for (; !runtime.jobs.empty(); runtime.jobs.pop_front()) runtime.jobs.front()();
    for (; !runtime.answers.empty(); runtime.answers.pop_front()) runtime.answers.front()();
  }
  return reply;
}

json answer_of(const std::shared_ptr<RecordingReply>& reply) {
  // A rejection or missing answer fails here with the rejection text, and the null JSON returned
  // then makes the caller's comparison fail too.
  EXPECT_TRUE(reply->resolved) << (reply->rejected ? *reply->rejected : "no answer");
  return reply->resolved ? json::parse(*reply->resolved) : json();
}

// The Secret Service's object path of the collection that an alias ("default", "session") names,
// or a text saying why there is none.
std::string collection_path(const char* alias) {
  GError* error = nullptr;
  // A failed connection to the Secret Service is returned as text, so a test comparing paths
  // prints the reason.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return std::string("no service: ") + (error ? error->message : "");
  SecretCollection* collection = secret_collection_for_alias_sync(service, alias, SECRET_COLLECTION_NONE, nullptr, &error);
  // The collection is a D-Bus proxy whose object path identifies it, so two aliases naming one
  // collection give equal paths.
  std::string path = collection ? g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection))
                                : std::string("no collection ") + alias + ": " + (error ? error->message : "");
  // The error is freed only when set; the collection and service references are dropped after the
  // path has been copied into a std::string.
  if (error) g_error_free(error);
  if (collection) g_object_unref(collection);
  g_object_unref(service);
  return path;
}

// The paths of the collections holding an entry of `item`, one per entry.
std::vector<std::string> collections_holding(const std::string& item) {
  std::vector<std::string> paths;
  GError* error = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
  if (!service) return {std::string("no service: ") + (error ? error->message : "")};
  // The table gets no destroy functions, so it frees neither the key literal nor item's c_str,
  // which lives through the search; the casts only fit the gpointer parameters.
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  g_hash_table_insert(attributes, const_cast<char*>("item"), const_cast<char*>(item.c_str()));
  // SECRET_SEARCH_ALL asks for every matching entry rather than the first, so an entry in a second
  // collection adds a second path.
  GList* items = secret_service_search_sync(service, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
  for (GList* entry = items; entry; entry = entry->next) {
    const std::string path = g_dbus_proxy_get_object_path(G_DBUS_PROXY(entry->data));
    // An item's object path is its collection's path plus "/" and the item's id, so cutting at the
    // last slash turns ".../collection/x/3" into ".../collection/x".
    paths.push_back(path.substr(0, path.rfind('/')));
  }
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  // A search error is appended as text, so the vector comparison in the test fails and shows it.
  if (error) {
    paths.push_back(std::string("search failed: ") + error->message);
    g_error_free(error);
  }
  g_object_unref(service);
  return paths;
}

class WithKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mode() != "keyring") GTEST_SKIP() << "runs inside a private keyring session";
    // Both items are cleared so each test starts without entries; clearing an absent entry
    // succeeds, as the first test checks.
    ASSERT_TRUE(platform::clear_credential(shell::kApiKeyItem));
    ASSERT_TRUE(platform::clear_credential("other-item"));
  }
};

TEST_F(WithKeyring, StoresLooksUpReplacesAndClearsAnEntry) {
  EXPECT_EQ(looked_up("other-item"), std::optional<std::string>{});
  ASSERT_TRUE(platform::store_credential("other-item", "Tovrin test", "first"));
  // A second store under the same item replaces the first, and a value with non-ASCII UTF-8 comes
  // back byte for byte.
  ASSERT_TRUE(platform::store_credential("other-item", "Tovrin test", "second — ключ ✓"));
  EXPECT_EQ(looked_up("other-item"), std::optional<std::string>("second — ключ ✓"));
  // Items are apart from each other.
  EXPECT_EQ(looked_up(shell::kApiKeyItem), std::optional<std::string>{});
  ASSERT_TRUE(platform::clear_credential("other-item"));
  EXPECT_EQ(looked_up("other-item"), std::optional<std::string>{});
  // Removing what is not there is no failure.
  EXPECT_TRUE(platform::clear_credential("other-item"));
}

TEST_F(WithKeyring, RefusesASecretWithANulWithoutRepeatingIt) {
  // The explicit length 9 keeps the NUL and "tail"; without it the constructor would stop at the
  // NUL.
  const auto stored = platform::store_credential("other-item", "Tovrin test", std::string("AIza\0tail", 9));
  ASSERT_FALSE(stored);
  // The refusal text must not contain the secret's opening, and nothing may have been stored.
  EXPECT_EQ(stored.error().find("AIza"), std::string::npos);
  EXPECT_EQ(looked_up("other-item"), std::optional<std::string>{});
}

TEST_F(WithKeyring, TheCommandsKeepTheKeyInTheSecretService) {
  std::shared_ptr<RecordingReply> stored, read, removed, read_after;
  // All three calls run under the capture: with a working Secret Service they must write nothing
  // to standard error.
  const std::string log = standard_error_of([&] {
    read = call("get_api_key", json::object());
    stored = call("store_api_key", {{"key", kKey}});
    read_after = call("get_api_key", json::object());
  });
  // Before any store, the read resolves with an empty key while still reporting the store as
  // available.
  EXPECT_EQ(answer_of(read), json::parse(R"({"key":"","available":true})"));
  // Compared as raw text here, so the key order and spacing of the answer are fixed as well.
  EXPECT_EQ(*stored->resolved, R"({"available":true})");
  EXPECT_EQ(*read_after->resolved, R"({"key":")" + kKey + R"(","available":true})");
  EXPECT_EQ(log, "");

  // Another client of the Secret Service sees the entry under the application's item.
  const auto seen = platform::run_program_collecting_output("secret-tool", {"lookup", "item", shell::kApiKeyItem});
  ASSERT_TRUE(seen) << seen.error();
  EXPECT_EQ(seen->standard_output, kKey);
  // In the user's default collection: the session collection is emptied at logout.
  const std::string default_collection = collection_path(SECRET_COLLECTION_DEFAULT);
  EXPECT_NE(default_collection, collection_path(SECRET_COLLECTION_SESSION));
  // The store left exactly one entry, and it lies in the default collection.
  EXPECT_EQ(collections_holding(shell::kApiKeyItem), std::vector<std::string>{default_collection});

  // Storing the empty key removes the entry; the answer still reports available, and the next read
  // gives the empty key.
  removed = call("store_api_key", {{"key", ""}});
  EXPECT_EQ(answer_of(removed), json::parse(R"({"available":true})"));
  EXPECT_EQ(answer_of(call("get_api_key", json::object()))["key"], "");
}

// payload is JSON text; error is the exact rejection text expected for it.
struct BadStoreCall {
  const char* payload;
  const char* error;
};

class StoreArguments : public ::testing::TestWithParam<BadStoreCall> {};

TEST_P(StoreArguments, AreRefusedWithoutTheKeyInTheText) {
  if (mode() != "keyring") GTEST_SKIP() << "runs inside a private keyring session";
  // Going through call(), even a refused argument must be answered from the blocking job and not
  // during dispatch.
  const auto reply = call("store_api_key", json::parse(GetParam().payload));
  ASSERT_TRUE(reply->rejected);
  EXPECT_EQ(*reply->rejected, GetParam().error);
  // Beyond the exact match, the text must never contain the key's opening.
  EXPECT_EQ(reply->rejected->find("AIza"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    ApiKeyCommands, StoreArguments,
    ::testing::Values(
        BadStoreCall{R"({})", "invalid args `key` for command `store_api_key`: missing required key `key`"},
        BadStoreCall{R"({"key":["AIzaSyX"]})",
                     "invalid args `key` for command `store_api_key`: invalid type: array, expected a string"},
        BadStoreCall{R"({"key":"AIza\u0000SyX"})", "The API key contains a NUL character"}));

class WithoutSecretService : public ::testing::Test {
 protected:
  void SetUp() override {
    if (mode() != "none") GTEST_SKIP() << "runs on a session bus without a Secret Service";
  }
};

TEST_F(WithoutSecretService, TheStoreFailsWithItsReason) {
  // All three store operations fail rather than claim success; the read error carries a fixed
  // prefix followed by the reason.
  const auto lookup = platform::lookup_credential(shell::kApiKeyItem);
  ASSERT_FALSE(lookup);
  EXPECT_NE(lookup.error().find("The credential store could not be read: "), std::string::npos) << lookup.error();
  EXPECT_FALSE(platform::store_credential(shell::kApiKeyItem, "label", kKey));
  EXPECT_FALSE(platform::clear_credential(shell::kApiKeyItem));
}

TEST_F(WithoutSecretService, TheCommandsSaySoAndTheLogSaysItOnceWithoutTheKey) {
  std::shared_ptr<RecordingReply> read, stored, removed;
  const std::string log = standard_error_of([&] {
    read = call("get_api_key", json::object());
    stored = call("store_api_key", {{"key", kKey}});
    removed = call("store_api_key", {{"key", ""}});
  });
  // The commands resolve rather than reject, reporting available false, whether reading, storing
  // or clearing.
  EXPECT_EQ(*read->resolved, R"({"key":"","available":false})");
  EXPECT_EQ(*stored->resolved, R"({"available":false})");
  EXPECT_EQ(*removed->resolved, R"({"available":false})");
  EXPECT_EQ(log.find(kKey), std::string::npos);
  // rfind starting at position 0 can only match at the start, so this checks that the log begins
  // with the message.
  ASSERT_EQ(log.rfind("Credential store not available (", 0), 0u) << log;
  EXPECT_NE(log.find("); the API key is kept only until the program ends.\n"), std::string::npos) << log;
  // Searching again from position 1 finds nothing, so the message at the start is the only one
  // across all three calls.
  EXPECT_EQ(log.find("Credential store not available", 1), std::string::npos) << "said more than once: " << log;
}

TEST(SecretServiceSession, IsOneOfTheTwoKnownSessions) {
  // Run outside the wrapper, every test above would skip and prove nothing.
  EXPECT_TRUE(mode() == "keyring" || mode() == "none") << "TOVRIN_TEST_SECRET_SERVICE=" << mode();
}

}  // namespace
}  // namespace tovrin
