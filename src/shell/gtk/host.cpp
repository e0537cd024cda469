#include "shell/host.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>

#include "shell/command_registry.hpp"
#include "shell/gtk/glib_runtime.hpp"

namespace tovrin {
namespace {

// The page origin keys the web view's local storage: it must never change between versions.
constexpr char kAppScheme[] = "tovrin";
constexpr char kAppOrigin[] = "tovrin://localhost";
constexpr char kAssetScheme[] = "asset";
constexpr char kBridgeHandler[] = "tovrin";
constexpr char kDragHandler[] = "tovrinWindowDrag";

constexpr char kBridgeWorld[] = "tovrin-bridge";
constexpr const char* kAppPages[] = {"tovrin://localhost/*", nullptr};

// The page's side of the bridge, in the page's own script world: `window.__TOVRIN_HOST__.invoke`.
// It holds no way into the native side itself; calls travel as window messages to the bridge
// world below, which alone can reach the host. A message from any other window (a frame) is
// never taken for a call or an answer.
constexpr char kPageScript[] = R"js((() => {
  const tag = '__tovrin_bridge__';
  const pending = new Map();
  let next = 1;
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || data[tag] !== 'answer') return;
    event.stopImmediatePropagation();
    const call = pending.get(data.id);
    if (!call) return;
    pending.delete(data.id);
    const answer = JSON.parse(data.reply);
    if (answer.ok) call.resolve(answer.value); else call.reject(answer.error);
  }, true);
  const invoke = (name, args) => new Promise((resolve, reject) => {
    let text;
    try {
      text = JSON.stringify({ name: String(name), args: args === undefined ? {} : args });
    } catch (error) {
      reject(String(error));
      return;
    }
    const id = next++;
    pending.set(id, { resolve, reject });
    window.postMessage({ [tag]: 'call', id, text }, '*');
  });
  Object.defineProperty(window, '__TOVRIN_HOST__', {
    value: Object.freeze({ invoke }), writable: false, configurable: false, enumerable: false,
  });
})();)js";

// The bridge world: top frame of the app's own pages only. It forwards calls to the host and
// honours `-webkit-app-region` (which WebKitGTK itself ignores) by asking the host to move the
// window when the primary button goes down inside a drag region.
constexpr char kBridgeScript[] = R"js((() => {
  const handlers = window.webkit && window.webkit.messageHandlers;
  if (!handlers || !handlers.tovrin) return;
  const tag = '__tovrin_bridge__';
  window.addEventListener('message', (event) => {
    const data = event.data;
    if (event.source !== window || !data || data[tag] !== 'call') return;
    event.stopImmediatePropagation();
    const reply = (text) => window.postMessage({ [tag]: 'answer', id: data.id, reply: text }, '*');
    handlers.tovrin.postMessage(String(data.text)).then(reply,
      (error) => reply(JSON.stringify({ ok: false, error: String(error && error.message || error) })));
  }, true);

  const computedRegions = typeof CSS !== 'undefined' && CSS.supports('-webkit-app-region', 'drag');
  let declared = [];
  const collectDeclared = () => {
    const found = [];
    const sheets = Array.from(document.styleSheets).filter((sheet) => sheet.href);
    Promise.all(sheets.map((sheet) => fetch(sheet.href).then((r) => r.text()).then((css) => {
      const ruleText = /([^{}]+)\{([^{}]*)\}/g;
      let match;
      while ((match = ruleText.exec(css)) !== null) {
        const value = /-webkit-app-region\s*:\s*(no-drag|drag)/.exec(match[2]);
        if (value) found.push({ selector: match[1].trim(), value: value[1] });
      }
    }).catch(() => {}))).then(() => { declared = found; });
  };
  const regionOf = (element) => {
    const inline = /-webkit-app-region\s*:\s*(no-drag|drag)/.exec(element.getAttribute('style') || '');
    if (inline) return inline[1];
    if (computedRegions) {
      const value = getComputedStyle(element).getPropertyValue('-webkit-app-region').trim();
      return value === 'drag' || value === 'no-drag' ? value : null;
    }
    let found = null;
    for (const rule of declared) {
      try { if (element.matches(rule.selector)) found = rule.value; } catch (_) {}
    }
    return found;
  };
  const inDragRegion = (target) => {
    for (let element = target; element && element.nodeType === 1; element = element.parentElement) {
      const region = regionOf(element);
      if (region) return region === 'drag';
    }
    return false;
  };
  if (!computedRegions) window.addEventListener('load', collectDeclared, { once: true });
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || event.detail > 1 || !inDragRegion(event.target)) return;
    handlers.tovrinWindowDrag.postMessage('');
  }, true);
})();)js";

struct Host {
  AppContext context;
  GlibTaskRuntime runtime;
  WebKitWebContext* web_context = nullptr;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  GdkEvent* pending_press = nullptr;  // the primary-button press a window drag may start from
  int exit_code = 0;

  explicit Host(AppContext c) : context(std::move(c)) {}
};

Host* g_host = nullptr;

// ---------------------------------------------------------------------------------------------
// Window operations for the shell's commands.

class GtkHostWindow final : public HostWindow {
 public:
  explicit GtkHostWindow(GtkWindow* window) : window_(window) {}
  std::expected<void, std::string> close() override {
    gtk_window_close(window_);
    return {};
  }
  std::expected<void, std::string> minimize() override {
    gtk_window_iconify(window_);
    return {};
  }
  std::expected<bool, std::string> is_maximized() override { return gtk_window_is_maximized(window_) != FALSE; }
  std::expected<void, std::string> maximize() override {
    gtk_window_maximize(window_);
    return {};
  }
  std::expected<void, std::string> unmaximize() override {
    gtk_window_unmaximize(window_);
    return {};
  }

 private:
  GtkWindow* window_;
};

// ---------------------------------------------------------------------------------------------
// Bridge: each call arrives as one JSON text {name, args}; the answer goes back as a JSON
// envelope {ok, value} or {ok, error} that the page-side function turns into resolve/reject.

class WebKitCallReply final : public CallReply {
 public:
  WebKitCallReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~WebKitCallReply() override {
    if (reply_) send("{\"ok\":false,\"error\":\"the call was dropped\"}");
    g_object_unref(js_);
  }
  void resolve(std::string json_text) override { send("{\"ok\":true,\"value\":" + json_text + "}"); }
  void reject(std::string error_text) override {
    send("{\"ok\":false,\"error\":" + nlohmann::json(error_text).dump(-1, ' ', false,
                                                                      nlohmann::json::error_handler_t::replace) +
         "}");
  }

 private:
  void send(const std::string& envelope) {
    if (!reply_) return;
    JSCValue* value = jsc_value_new_string(js_, envelope.c_str());
    webkit_script_message_reply_return_value(reply_, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(reply_);
    reply_ = nullptr;
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* js_;
};

bool is_app_page(const char* uri) {
  return uri && g_str_has_prefix(uri, kAppOrigin) && (uri[sizeof kAppOrigin - 1] == '/' || uri[sizeof kAppOrigin - 1] == 0);
}

// Operations of the host itself that a page may name ("plugin:window|close" and the like);
// the grants decide, and only what they grant is carried out.
std::expected<std::string, std::string> run_host_operation(const std::string& name, const nlohmann::json&) {
  const auto bar = name.find('|');
  const std::string module = name.substr(7, bar == std::string::npos ? std::string::npos : bar - 7);
  const std::string operation = bar == std::string::npos ? std::string() : name.substr(bar + 1);
  if (!g_host->context.grants.allows("main", true, module, operation))
    return std::unexpected(module + "." + operation + " not allowed");
  GtkHostWindow window(g_host->window);
  if (operation == "close") return window.close(), std::string("null");
  if (operation == "minimize") return window.minimize(), std::string("null");
  if (operation == "maximize") return window.maximize(), std::string("null");
  if (operation == "unmaximize") return window.unmaximize(), std::string("null");
  if (operation == "toggle_maximize") {
    if (*window.is_maximized()) return window.unmaximize(), std::string("null");
    return window.maximize(), std::string("null");
  }
  if (operation == "is_maximized") return std::string(gtk_window_is_maximized(g_host->window) ? "true" : "false");
  if (operation == "title") return nlohmann::json(gtk_window_get_title(g_host->window)).dump();
  if (operation == "scale_factor") return std::to_string(gtk_widget_get_scale_factor(GTK_WIDGET(g_host->window)));
  if (operation == "inner_size" || operation == "outer_size") {
    int width = 0, height = 0;
    gtk_window_get_size(g_host->window, &width, &height);
    const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(g_host->window));
    return nlohmann::json{{"width", width * scale}, {"height", height * scale}}.dump();
  }
  return std::unexpected(module + "." + operation + " is not available on this platform");
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                           gpointer) {
  auto reply = std::make_shared<WebKitCallReply>(raw_reply, jsc_value_get_context(message));
  if (!is_app_page(webkit_web_view_get_uri(g_host->view))) {
    reply->reject("calls are accepted only from the application's own page");
    return TRUE;
  }
  char* text = jsc_value_to_string(message);
  nlohmann::json call = nlohmann::json::parse(text ? text : "", nullptr, false);
  g_free(text);
  if (!call.is_object() || !call.contains("name") || !call["name"].is_string()) {
    reply->reject("malformed call");
    return TRUE;
  }
  std::string name = call["name"].get<std::string>();
  if (name.rfind("plugin:", 0) == 0) {
    auto answer = run_host_operation(name, call["args"]);
    answer ? reply->resolve(*answer) : reply->reject(answer.error());
    return TRUE;
  }
  GtkHostWindow window(g_host->window);
  CommandCall command{name, std::move(call["args"]), &window, reply};
  if (!dispatch_command(std::move(command), g_host->runtime)) reply->reject(unknown_command_text(name));
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Window move from the page's drag region. A move only ever starts from a real primary-button
// press that is still held when the page's message arrives.

gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY) {
    if (g_host->pending_press) gdk_event_free(g_host->pending_press);
    g_host->pending_press = gdk_event_copy(reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;
}

gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer) {
  if (event->button == GDK_BUTTON_PRIMARY && g_host->pending_press) {
    gdk_event_free(g_host->pending_press);
    g_host->pending_press = nullptr;
  }
  return FALSE;
}

void on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer) {
  GdkEvent* press = g_host->pending_press;
  if (!press || !is_app_page(webkit_web_view_get_uri(g_host->view))) return;
  g_host->pending_press = nullptr;
  // The release may have gone to a grab the web view never saw: ask the pointer itself.
  GdkModifierType state = static_cast<GdkModifierType>(0);
  GdkDevice* pointer = gdk_event_get_device(press);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(g_host->window));
  if (pointer && window) gdk_window_get_device_position(window, pointer, nullptr, nullptr, &state);
  if (!(state & GDK_BUTTON1_MASK)) {
    gdk_event_free(press);
    return;
  }
  const auto& button = press->button;
  gtk_window_begin_move_drag(g_host->window, static_cast<gint>(button.button), static_cast<gint>(button.x_root),
                             static_cast<gint>(button.y_root), button.time);
  gdk_event_free(press);
}

// ---------------------------------------------------------------------------------------------
// Schemes.

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* media_type) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_content_type(response, media_type);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string served;
  auto bytes = g_host->context.files.resolve(path && *path ? path : "/", &served);
  if (!bytes) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  GBytes* data = g_bytes_new(bytes->data(), bytes->size());
  finish_with_bytes(request, data, std::string(media_type_for(served)).c_str());
  g_bytes_unref(data);
}

// asset://localhost/<percent-encoded absolute path>: any local file, for the app's own page,
// read-only, never a listing. The file is streamed, not mapped: another program truncating it
// meanwhile must not bring the process down.
void on_asset_request(WebKitURISchemeRequest* request, gpointer) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (webkit_uri_scheme_request_get_web_view(request) != g_host->view ||
      !is_app_page(webkit_web_view_get_uri(g_host->view)) || (method && g_strcmp0(method, "GET") != 0)) {
    fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    return;
  }
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr);
  const bool local = uri && g_strcmp0(g_uri_get_host(uri), "localhost") == 0;
  char* path = uri && local ? g_uri_unescape_string(g_uri_get_path(uri), nullptr) : nullptr;
  if (uri) g_uri_unref(uri);
  if (!path || !g_path_is_absolute(path) || !g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
    g_free(path);
    fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  GFile* file = g_file_new_for_path(path);
  const std::string media_type(media_type_for(path));
  g_free(path);
  GFileInfo* info = g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, nullptr);
  GFileInputStream* stream = info ? g_file_read(file, nullptr, nullptr) : nullptr;
  g_object_unref(file);
  if (!stream) {
    if (info) g_object_unref(info);
    fail_request(request, G_IO_ERROR_FAILED, "unreadable");
    return;
  }
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(G_INPUT_STREAM(stream), g_file_info_get_size(info));
  g_object_unref(info);
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", kAppOrigin);
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

// The page may only ever show the application's own origin; everything else is refused.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_app_page(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Zoom stays at 100 %: Ctrl with plus, minus or the wheel never changes it.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_host->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_host->context.config.product_name.c_str());
  const auto& v = g_host->context.package.version;
  webkit_application_info_set_version(info, static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

void on_window_destroy(GtkWidget*, gpointer) { gtk_main_quit(); }

void create_main_window(const WindowConfig& config) {
  const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  // Only the bridge world of the top frame of the app's own pages can reach the host: no other
  // page or frame gets a message handler.
  WebKitUserScript* page_script =
      webkit_user_script_new(kPageScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr);
  WebKitUserScript* bridge_script =
      webkit_user_script_new_for_world(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kBridgeWorld, kAppPages, nullptr);
  webkit_user_content_manager_add_script(content, page_script);
  webkit_user_content_manager_add_script(content, bridge_script);
  webkit_user_script_unref(page_script);
  webkit_user_script_unref(bridge_script);
  g_signal_connect(content, "script-message-with-reply-received::tovrin", G_CALLBACK(on_bridge_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, kBridgeHandler, kBridgeWorld);
  g_signal_connect(content, "script-message-received::tovrinWindowDrag", G_CALLBACK(on_drag_message), nullptr);
  webkit_user_content_manager_register_script_message_handler_in_world(content, kDragHandler, kBridgeWorld);

  g_host->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", g_host->web_context,
                                              "user-content-manager", content, "is-controlled-by-automation",
                                              automated, nullptr));
  g_object_unref(content);
  WebKitSettings* settings = webkit_web_view_get_settings(g_host->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(g_host->view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(g_host->view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(g_host->view, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  g_signal_connect(g_host->view, "button-press-event", G_CALLBACK(on_button_press), nullptr);
  g_signal_connect(g_host->view, "button-release-event", G_CALLBACK(on_button_release), nullptr);

  g_host->window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(g_host->window, config.title.c_str());
  gtk_window_set_default_size(g_host->window, config.width, config.height);
  gtk_window_set_decorated(g_host->window, config.decorations);
  gtk_window_set_resizable(g_host->window, config.resizable);
  gtk_window_set_deletable(g_host->window, config.closable);
  gtk_window_set_skip_taskbar_hint(g_host->window, config.skip_taskbar);
  gtk_window_set_keep_above(g_host->window, config.always_on_top);
  gtk_window_set_keep_below(g_host->window, config.always_on_bottom);
  if (config.center) gtk_window_set_position(g_host->window, GTK_WIN_POS_CENTER);
  const WindowIcon& icon = g_host->context.icon;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB,
                                               TRUE, 8, icon.width, icon.height, icon.width * 4, nullptr, nullptr);
  gtk_window_set_icon(g_host->window, pixbuf);
  g_object_unref(pixbuf);
  if (config.maximized) gtk_window_maximize(g_host->window);
  if (config.fullscreen) gtk_window_fullscreen(g_host->window);
  g_signal_connect(g_host->window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  gtk_container_add(GTK_CONTAINER(g_host->window), GTK_WIDGET(g_host->view));
  const std::string start = std::string(kAppOrigin) + "/" + config.url;
  webkit_web_view_load_uri(g_host->view, start.c_str());
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(g_host->window));
  if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(g_host->view));
}

}  // namespace

std::expected<void, std::string> build_host(AppContext context) {
  GError* error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &error)) {
    std::string message = error ? error->message : "cannot open display";
    if (error) g_error_free(error);
    return std::unexpected("failed to build the application: " + message);
  }
  g_host = new Host(std::move(context));

  // The profile (local storage included) lives under the user's data folder in a folder named
  // after the identifier, so settings survive restarts and updates.
  const std::string& id = g_host->context.config.identifier;
  char* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  char* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                   "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  g_host->web_context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(g_host->web_context);
  webkit_web_context_register_uri_scheme(g_host->web_context, kAppScheme, on_app_request, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (g_host->context.config.asset_protocol_enabled) {
    webkit_web_context_register_uri_scheme(g_host->web_context, kAssetScheme, on_asset_request, nullptr, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  }
  if (g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    webkit_web_context_set_automation_allowed(g_host->web_context, TRUE);
    g_signal_connect(g_host->web_context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  return {};
}

int run_host() {
  for (const auto& window : g_host->context.config.windows) {
    if (window.create) create_main_window(window);
  }
  gtk_main();
  return g_host->exit_code;
}

}  // namespace tovrin
