#pragma once
// The two commands beside the table that keep the user's Gemini API key in the credential
// store: the page reads it at start and stores (or, with an empty key, removes) it on saving.
// When the store cannot be reached the answers say so and the page holds the key for the run;
// the key itself never goes into an answer other than get_api_key's, an error text or the log.

#include <expected>
#include <string>

namespace tovrin::shell {

// The store entry's item name and the label a keyring browser shows for it.
inline constexpr const char* kApiKeyItem = "gemini-api-key";
inline constexpr const char* kApiKeyLabel = "Tovrin: Google Gemini API key";

// {"key": the stored key or "", "available": whether the store could be reached}, as JSON text.
std::expected<std::string, std::string> answer_get_api_key();
// {"available": whether the store took the change}, as JSON text. Fails only for a key it can
// never hold.
std::expected<std::string, std::string> answer_store_api_key(const std::string& key);

}  // namespace tovrin::shell
