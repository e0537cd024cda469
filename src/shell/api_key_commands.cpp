#include "shell/api_key_commands.hpp"

#include <atomic>

#include <nlohmann/json.hpp>

#include "platform/credential_store.hpp"
#include "shell/shell_commands.hpp"

namespace tovrin::shell {
namespace {

// Said once per run on standard error, for whoever reads the log; the page tells the user.
void note_store_unavailable(const std::string& reason) {
  static std::atomic<bool> noted{false};
  if (noted.exchange(true)) return;
  write_to_standard_error("Credential store not available (" + reason +
                          "); the API key is kept only until the program ends.\n");
}

std::string availability(bool available) {
  nlohmann::ordered_json answer;
  answer["available"] = available;
  return answer.dump();
}

}  // namespace

std::expected<std::string, std::string> answer_get_api_key() {
  const auto stored = platform::lookup_credential(kApiKeyItem);
  nlohmann::ordered_json answer;
  if (!stored) note_store_unavailable(stored.error());
  answer["key"] = stored && *stored ? **stored : std::string();
  answer["available"] = stored.has_value();
  // Another program may have stored bytes that are not UTF-8 under our entry.
  return answer.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<std::string, std::string> answer_store_api_key(const std::string& key) {
  if (key.find('\0') != std::string::npos) return std::unexpected(std::string("The API key contains a NUL character"));
  const auto done = key.empty() ? platform::clear_credential(kApiKeyItem)
                                : platform::store_credential(kApiKeyItem, kApiKeyLabel, key);
  if (!done) note_store_unavailable(done.error());
  return availability(done.has_value());
}

}  // namespace tovrin::shell
