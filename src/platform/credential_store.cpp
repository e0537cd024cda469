#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

namespace tovrin::platform {
namespace {

// The application's schema: one attribute naming the item. Its name is the identifier the
// application's data folders use, so the entries are easy to find in a keyring browser.
const SecretSchema* credential_schema() {
  static const SecretSchema schema = {
      "com.hollowmere.tovrin.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"item", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

std::string take_error(GError* error, const char* what) {
  std::string text = what;
  if (error) {
    text += ": ";
    text += error->message;
    g_error_free(error);
  }
  return text;
}

}  // namespace

std::expected<std::optional<std::string>, std::string> lookup_credential(std::string_view item) {
  const std::string name(item);
  GError* error = nullptr;
  gchar* secret =
      secret_password_lookup_sync(credential_schema(), nullptr, &error, "item", name.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error, "The credential store could not be read"));
  if (!secret) return std::optional<std::string>{};
  std::optional<std::string> value(secret);
  // The store hands secrets out in non-pageable memory, which it also wipes on release.
  secret_password_free(secret);
  return value;
}

std::expected<void, std::string> store_credential(std::string_view item, std::string_view label, std::string_view secret) {
  if (secret.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("The credential store takes no secret with a NUL character"));
  }
  const std::string name(item);
  const std::string shown(label);
  const std::string value(secret);
  GError* error = nullptr;
  const gboolean stored = secret_password_store_sync(credential_schema(), SECRET_COLLECTION_DEFAULT, shown.c_str(),
                                                     value.c_str(), nullptr, &error, "item", name.c_str(), nullptr);
  if (!stored || error) return std::unexpected(take_error(error, "The credential store did not take the secret"));
  return {};
}

std::expected<void, std::string> clear_credential(std::string_view item) {
  const std::string name(item);
  GError* error = nullptr;
  // False without an error only means there was nothing to remove.
  secret_password_clear_sync(credential_schema(), nullptr, &error, "item", name.c_str(), nullptr);
  if (error) return std::unexpected(take_error(error, "The credential store could not remove the entry"));
  return {};
}

}  // namespace tovrin::platform
