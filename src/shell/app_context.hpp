#pragma once
// The fixed description of the application that start-up hands to the host: identity, the
// window `main`, security, the framework operations the page may call, the window icon and the
// embedded front-end files. All of it comes from data compiled into the program.

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/embedded_files.hpp"

namespace tovrin {

struct WindowConfig {
  std::string label;
  std::string url;
  std::string title;
  int width = 0;
  int height = 0;
  bool create = true;
  bool center = false;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool shadow = true;
  bool visible = true;
  bool focus = true;
  bool fullscreen = false;
  bool maximized = false;
  bool transparent = false;
  bool always_on_top = false;
  bool always_on_bottom = false;
  bool skip_taskbar = false;
  bool content_protected = false;
  bool drag_drop_enabled = true;
  bool zoom_hotkeys_enabled = false;
  bool incognito = false;
  bool use_https_scheme = false;
};

struct SemanticVersion {
  unsigned long long major = 0, minor = 0, patch = 0;
  std::string pre_release;
  std::string build;
};
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string dev_url;
  std::string frontend_dist;
  std::vector<WindowConfig> windows;
  std::optional<std::string> content_security_policy;
  bool asset_protocol_enabled = false;
  std::vector<std::string> asset_scope;
  bool global_script_object = false;
  std::vector<std::string> icons;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::vector<std::string> authors;
  std::string description;
  std::string package_name;
};

struct WindowIcon {
  int width = 0;
  int height = 0;
  std::span<const std::byte> rgba;  // rows from the top, 4 bytes a pixel
};

// Which of the host's own operations a page may call. Every application command is outside
// this set: the page may call each of them.
struct Grants {
  std::string window_pattern;  // the window label the set applies to
  bool local_pages_only = true;
  std::vector<std::string> permissions;

  // `module` is e.g. "window", `operation` e.g. "start_dragging".
  bool allows(std::string_view window_label, bool from_local_page, std::string_view module,
              std::string_view operation) const;
};

struct AppContext {
  AppConfig config;
  PackageInfo package;
  WindowIcon icon;
  Grants grants;
  EmbeddedFileTable files;

  const WindowConfig* window(std::string_view label) const;
};

// Builds the context from the compiled-in configuration, taking the file table over.
std::expected<AppContext, std::string> build_app_context(EmbeddedFileTable files);
// The builder as start-up calls it, on the context-creation thread.
std::expected<AppContext, std::string> load_app_context(EmbeddedFileTable files);

// Compiled-in data (generated from config/ and icons/ when the program is built).
std::string_view app_config_json();
std::string_view app_permissions_json();
std::span<const std::byte> window_icon_rgba();

}  // namespace tovrin
