#pragma once
// The current user's credential store: the Secret Service of the desktop session (GNOME
// Keyring, KWallet and others), reached through libsecret. Secrets live in the user's default
// collection under the application's own schema; each is named by one item name.
//
// Every call talks to the session bus and may block (a locked keyring can ask the user to
// unlock it), so none may run on the event-loop thread. Error texts are libsecret's own and
// never contain the secret.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tovrin::platform {

// The secret stored under `item`, or none when the store holds no such entry. Fails when the
// store cannot be reached or refuses to answer.
std::expected<std::optional<std::string>, std::string> lookup_credential(std::string_view item);

// Stores `secret` under `item` with the label the user sees in the keyring's own tools,
// replacing an earlier one. The secret is UTF-8 text without NUL characters.
std::expected<void, std::string> store_credential(std::string_view item, std::string_view label, std::string_view secret);

// Removes the entry of `item`; an entry that is not there is no failure.
std::expected<void, std::string> clear_credential(std::string_view item);

}  // namespace tovrin::platform
