/*
 * Turns the compiled-in configuration and permission JSON into one AppContext. build_app_context
 * parses both texts; parse_config and window_from read their fields with defaults;
 * parse_semantic_version checks the version; and the permission set becomes a Grants value. Any
 * parse error or failed check ends the build with an error text instead of a context. Afterwards,
 * Grants::allows decides for each call whether a page may use one of the host's window operations,
 * and AppContext::window finds a window's settings by its label.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <charconv>

#include <glib.h>
#include <nlohmann/json.hpp>

namespace tovrin {
namespace {

using nlohmann::json;

// Accepts a run of ASCII digits with no leading zero unless it is a single digit: "0" and "17"
// pass, while "" and "07" fail.
bool is_numeric_identifier(std::string_view s) {
  if (s.empty() || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  return s.size() == 1 || s[0] != '0';
}

// Accepts one or more dot-separated parts, each non-empty and made only of ASCII letters, digits
// and '-'. "rc.1" passes; "rc..1", ".rc" and "rc." each fail on an empty part.
bool is_dotted_identifiers(std::string_view s) {
  if (s.empty()) return false;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part) {
      if (!g_ascii_isalnum(c) && c != '-') return false;
    }
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// Read-only queries of the window: what its default permission set lets the page ask.
constexpr std::string_view kWindowQueries[] = {
    "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size", "is_fullscreen",
    "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable", "is_maximizable",
    "is_minimizable", "is_closable", "is_visible", "is_enabled", "title", "current_monitor",
    "primary_monitor", "monitor_from_point", "available_monitors", "cursor_position", "theme",
    "is_always_on_top"};

// Reads a required field. A missing key, or a value that cannot convert to T, becomes an error
// text naming the key rather than an exception.
template <class T>
std::expected<T, std::string> field(const json& object, const char* key) {
  const auto it = object.find(key);
  if (it == object.end()) return std::unexpected(std::string("configuration lacks `") + key + "`");
  try {
    return it->get<T>();
  } catch (const json::exception& e) {
    return std::unexpected(std::string("configuration field `") + key + "`: " + e.what());
  }
}

// Reads an optional field. A missing key or JSON null gives the fallback; a present value is
// converted with get, which throws a json exception when its type does not match T.
template <class T>
T field_or(const json& object, const char* key, T fallback) {
  const auto it = object.find(key);
  if (it == object.end() || it->is_null()) return fallback;
  return it->get<T>();
}

// Each window setting takes the default written here when its key is absent or null; keys use the
// configuration's camelCase spelling.
WindowConfig window_from(const json& w) {
  WindowConfig c;
  c.label = field_or<std::string>(w, "label", "main");
  c.url = field_or<std::string>(w, "url", "index.html");
  c.title = field_or<std::string>(w, "title", "");
  c.width = field_or(w, "width", 800);
  c.height = field_or(w, "height", 600);
  c.create = field_or(w, "create", true);
  c.center = field_or(w, "center", false);
  c.resizable = field_or(w, "resizable", true);
  c.maximizable = field_or(w, "maximizable", true);
  c.minimizable = field_or(w, "minimizable", true);
  c.closable = field_or(w, "closable", true);
  c.decorations = field_or(w, "decorations", true);
  c.shadow = field_or(w, "shadow", true);
  c.visible = field_or(w, "visible", true);
  c.focus = field_or(w, "focus", true);
  c.fullscreen = field_or(w, "fullscreen", false);
  c.maximized = field_or(w, "maximized", false);
  c.transparent = field_or(w, "transparent", false);
  c.always_on_top = field_or(w, "alwaysOnTop", false);
  c.always_on_bottom = field_or(w, "alwaysOnBottom", false);
  c.skip_taskbar = field_or(w, "skipTaskbar", false);
  c.content_protected = field_or(w, "contentProtected", false);
  c.drag_drop_enabled = field_or(w, "dragDropEnabled", true);
  c.zoom_hotkeys_enabled = field_or(w, "zoomHotkeysEnabled", false);
  c.incognito = field_or(w, "incognito", false);
  c.use_https_scheme = field_or(w, "useHttpsScheme", false);
  return c;
}

std::expected<AppConfig, std::string> parse_config(const json& root) {
  AppConfig config;
  // All three required fields are read before any is checked, and the first failure in the order
  // productName, version, identifier is the one reported.
  auto product = field<std::string>(root, "productName");
  auto version = field<std::string>(root, "version");
  auto identifier = field<std::string>(root, "identifier");
  if (!product) return std::unexpected(product.error());
  if (!version) return std::unexpected(version.error());
  if (!identifier) return std::unexpected(identifier.error());
  config.product_name = *product;
  config.version = *version;
  config.identifier = *identifier;

  // A missing build section is read as an empty object, so each of its fields takes its fallback;
  // the app, security and assetProtocol sections below are read the same way.
  const json& build = root.value("build", json::object());
  config.dev_url = field_or<std::string>(build, "devUrl", "");
  config.frontend_dist = field_or<std::string>(build, "frontendDist", "../dist");
  // A non-empty devUrl must parse as a URI. Only the parse is checked, and the parsed value is
  // released straight away; an empty devUrl skips the check.
  if (!config.dev_url.empty()) {
    GError* error = nullptr;
    GUri* uri = g_uri_parse(config.dev_url.c_str(), G_URI_FLAGS_NONE, &error);
    if (!uri) {
      std::string message = std::string("invalid development server address: ") + error->message;
      g_error_free(error);
      return std::unexpected(message);
    }
    g_uri_unref(uri);
  }

  const json& app = root.value("app", json::object());
  // Every element of app.windows becomes one WindowConfig, in order; a missing windows key gives
  // an empty list.
  for (const auto& w : app.value("windows", json::array())) config.windows.push_back(window_from(w));
  const json& security = app.value("security", json::object());
  // A csp given as anything other than a string leaves the policy unset rather than failing the
  // build.
  if (security.contains("csp") && security["csp"].is_string()) config.content_security_policy = security["csp"];
  const json& assets = security.value("assetProtocol", json::object());
  config.asset_protocol_enabled = field_or(assets, "enable", false);
  config.asset_scope = field_or<std::vector<std::string>>(assets, "scope", {});
  config.global_script_object = field_or(app, "globalScriptObject", false);
  config.icons = field_or<std::vector<std::string>>(root.value("bundle", json::object()), "icon", {});
  return config;
}

}  // namespace

// Splits off build metadata at the first '+', then a pre-release at the first '-' of what remains,
// then reads three dot-separated numbers. Example: "1.2.3-rc.1+b.5" gives build "b.5", pre-release
// "rc.1" and 1, 2, 3.
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion v;
  std::string_view rest = text;
  const size_t plus = rest.find('+');
  if (plus != std::string_view::npos) {
    v.build = std::string(rest.substr(plus + 1));
    if (!is_dotted_identifiers(v.build)) return std::unexpected("invalid build metadata in version " + std::string(text));
    rest = rest.substr(0, plus);
  }
  const size_t dash = rest.find('-');
  if (dash != std::string_view::npos) {
    v.pre_release = std::string(rest.substr(dash + 1));
    if (!is_dotted_identifiers(v.pre_release))
      return std::unexpected("invalid pre-release in version " + std::string(text));
    rest = rest.substr(0, dash);
  }
  unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    const size_t dot = i < 2 ? rest.find('.') : std::string_view::npos;
    if (i < 2 && dot == std::string_view::npos) return std::unexpected("unexpected end of version " + std::string(text));
    const std::string_view number = rest.substr(0, dot);
    if (!is_numeric_identifier(number)) return std::unexpected("invalid version number in " + std::string(text));
    std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return v;
}

bool Grants::allows(std::string_view window_label, bool from_local_page, std::string_view module,
                    std::string_view operation) const {
  // The label must equal the pattern exactly, which works because build_app_context refuses
  // wildcard characters in the pattern.
  if (window_label != window_pattern) return false;
  if (local_pages_only && !from_local_page) return false;
  const std::string module_default = "core:" + std::string(module) + ":default";
  const bool has_default = std::find(permissions.begin(), permissions.end(), module_default) != permissions.end();
  // Only the window module can ever be allowed; a call for any other module falls through to
  // false.
  if (module == "window") {
    // A read-only query passes with the module's default permission. Any other operation needs its
    // own allow entry, with underscores turned into hyphens: "start_dragging" needs
    // "core:window:allow-start-dragging".
    if (has_default && std::find(std::begin(kWindowQueries), std::end(kWindowQueries), operation) != std::end(kWindowQueries))
      return true;
    std::string allow = "core:window:allow-" + std::string(operation);
    std::replace(allow.begin(), allow.end(), '_', '-');
    return std::find(permissions.begin(), permissions.end(), allow) != permissions.end();
  }
  return false;
}

// Returns the first window whose label matches, or nullptr. The pointer refers into
// config.windows, so it stays valid only while that vector is unchanged.
const WindowConfig* AppContext::window(std::string_view label) const {
  for (const auto& w : config.windows) {
    if (w.label == label) return &w;
  }
  return nullptr;
}

std::expected<AppContext, std::string> build_app_context(EmbeddedFileTable files) {
#ifdef TOVRIN_TEST_FAILING_CONTEXT
  (void)files;
  return std::unexpected(std::string("test build: the application context builder was made to fail"));
#else
  json root;
  json permissions;
  // This try covers only the parsing of the two texts.
  try {
    root = json::parse(app_config_json());
    permissions = json::parse(app_permissions_json());
  } catch (const json::exception& e) {
    return std::unexpected(std::string("invalid built-in configuration: ") + e.what());
  }
  auto config = parse_config(root);
  if (!config) return std::unexpected(config.error());

  const json& package = root.value("package", json::object());
  auto version = parse_semantic_version(config->version);
  if (!version) return std::unexpected(version.error());

  Grants grants;
  // The set applies to a single window, the first label in the permission set's windows list. An
  // empty or missing list gives an empty pattern, which is refused just below.
  grants.window_pattern = field_or<std::vector<std::string>>(permissions, "windows", {}).empty()
                              ? std::string()
                              : permissions["windows"][0].get<std::string>();
  // A pattern holding a glob character is refused, so allows can compare labels for equality.
  if (grants.window_pattern.empty() || grants.window_pattern.find_first_of("*?[") != std::string::npos)
    return std::unexpected(std::string("invalid window pattern in the permission set"));
  // Without a local key, the set is limited to local pages.
  grants.local_pages_only = field_or(permissions, "local", true);
  grants.permissions = field_or<std::vector<std::string>>(permissions, "permissions", {});

  PackageInfo info{config->product_name, *version, field_or<std::vector<std::string>>(package, "authors", {}),
                   field_or<std::string>(package, "description", ""), field_or<std::string>(package, "name", "")};

  const auto icon_bytes = window_icon_rgba();
  // The icon must be exactly 32 × 32 pixels at 4 bytes each, which is 4096 bytes. WindowIcon keeps
  // the span over these bytes, not a copy.
  if (icon_bytes.size() != 32 * 32 * 4) return std::unexpected(std::string("the window icon is not 32x32 RGBA"));

  return AppContext{std::move(*config), std::move(info), WindowIcon{32, 32, icon_bytes}, std::move(grants),
                    std::move(files)};
#endif
}

// Forwards to build_app_context unchanged.
std::expected<AppContext, std::string> load_app_context(EmbeddedFileTable files) {
  return build_app_context(std::move(files));
}

}  // namespace tovrin
