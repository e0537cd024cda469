// The host on GTK 3 and WebKitGTK: the window `main` and its web view, the app scheme serving
// the embedded files, the asset scheme for local files, and the bridge of page calls.

#include "shell/host.hpp"

#include <gio/gunixinputstream.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#ifdef GDK_WINDOWING_X11
#include <gdk/gdkx.h>
#endif
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <expected>
#include <memory>
#include <optional>

#include "platform/owned.hpp"
#include "platform/unicode_text.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/bridge_call.hpp"
#include "shell/command_registry.hpp"
#include "shell/gtk/downloads.hpp"
#include "shell/gtk/glib_runtime.hpp"
#include "shell/gtk/page_scripts.hpp"
#include "shell/page_download.hpp"
#include "shell/shell_commands.hpp"

namespace tovrin {
namespace {

using platform::Owned;

// The page origin keys the web view's local storage: it must never change between versions.
constexpr char kAppScheme[] = "tovrin";
constexpr char kAppOrigin[] = "tovrin://localhost";
constexpr char kAssetScheme[] = "asset";
constexpr char kBridgeHandler[] = "tovrin";
constexpr char kDragHandler[] = "tovrinWindowDrag";

constexpr char kBridgeWorld[] = "tovrin-bridge";
constexpr const char* kAppPages[] = {"tovrin://localhost/*", nullptr};
constexpr std::string_view kHostOperationPrefix = "plugin:";

bool is_app_page(const char* uri) {
  return uri && g_str_has_prefix(uri, kAppOrigin) && (uri[sizeof kAppOrigin - 1] == '/' || uri[sizeof kAppOrigin - 1] == 0);
}

// ---------------------------------------------------------------------------------------------
// The window as the shell's window commands and the page's host operations see it.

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

  std::string title() const {
    const char* title = gtk_window_get_title(window_);
    return title ? title : "";
  }
  int scale_factor() const { return gtk_widget_get_scale_factor(GTK_WIDGET(window_)); }
  // In physical pixels.
  std::pair<int, int> size() const {
    int width = 0, height = 0;
    gtk_window_get_size(window_, &width, &height);
    return {width * scale_factor(), height * scale_factor()};
  }

 private:
  GtkWindow* window_;
};

// ---------------------------------------------------------------------------------------------
// Bridge: each call arrives as one JSON text {name, args}. A success goes back as the answer's
// JSON text itself, made into the engine's string straight from the answer's buffer (no
// envelope around it); a failure as an object { error } holding the CommandErrorText.

JSCValue* new_string(JSCContext* js, std::string_view utf8) {
  const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_static(utf8.data(), utf8.size()));
  return jsc_value_new_string_from_bytes(js, bytes.get());
}

class WebKitCallReply final : public CallReply {
 public:
  WebKitCallReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}
  ~WebKitCallReply() override {
    if (reply_) reject("the call was dropped");
  }
  void resolve(std::string json_text) override {
    if (!reply_) return;
    const Owned<JSCValue, g_object_unref> value(new_string(js_.get(), json_text));
    send(value.get());
  }
  void reject(std::string error_text) override {
    if (!reply_) return;
    const Owned<JSCValue, g_object_unref> error(new_string(js_.get(), text::lossy_utf8(error_text)));
    const Owned<JSCValue, g_object_unref> failure(jsc_value_new_object(js_.get(), nullptr, nullptr));
    jsc_value_object_set_property(failure.get(), "error", error.get());
    send(failure.get());
  }

 private:
  void send(JSCValue* value) {
    webkit_script_message_reply_return_value(reply_.get(), value);
    reply_.reset();
  }
  Owned<WebKitScriptMessageReply, webkit_script_message_reply_unref> reply_;
  Owned<JSCContext, g_object_unref> js_;
};

// ---------------------------------------------------------------------------------------------

class GtkHost final : public Host {
 public:
  GtkHost(AppContext context, AssetOpener assets)
      : context_(std::move(context)), assets_(std::make_shared<const AssetOpener>(std::move(assets))) {}
  ~GtkHost() override {
    // A signal from here on is taken in and does nothing: the close it asks for is under way.
    for (const guint id : end_signal_sources_) {
      if (GSource* source = id ? g_main_context_find_source_by_id(nullptr, id) : nullptr)
        g_source_set_callback(source, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    }
    if (web_context_) g_signal_handlers_disconnect_by_data(web_context_.get(), this);
    // Files still queued are never answered, and one being read finishes on its own: each job
    // holds what it needs, the opener included.
    if (asset_workers_) g_thread_pool_free(asset_workers_, TRUE, FALSE);
  }
  GtkHost(const GtkHost&) = delete;
  GtkHost& operator=(const GtkHost&) = delete;

  std::expected<void, std::string> set_up();
  int run() override;

 private:
  void create_window(const WindowConfig& config);
  std::optional<GtkHostWindow> main_window() const {
    if (!window_) return std::nullopt;
    return GtkHostWindow(window_);
  }
  CommandAnswer run_host_operation(std::string_view name);

  // Signal handlers; `self` is the host.
  static gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self);
  static gboolean on_button_press(GtkWidget*, GdkEventButton* event, gpointer self);
  static gboolean on_button_release(GtkWidget*, GdkEventButton* event, gpointer self);
  static void on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self);
  static void on_app_request(WebKitURISchemeRequest* request, gpointer self);
  static void on_asset_request(WebKitURISchemeRequest* request, gpointer self);
  static void open_asset_job(gpointer job, gpointer);
  static gboolean finish_asset_job(gpointer job);
  static WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer self);
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static void on_window_destroy(GtkWidget*, gpointer self);
  static gboolean on_end_signal(gpointer self);

  AppContext context_;
  GlibTaskRuntime runtime_;
  Owned<WebKitWebContext, g_object_unref> web_context_;
  // Owned by GTK as a toplevel, and the view by the window; both are gone once the window is
  // destroyed, and then null here.
  GtkWindow* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // The primary-button press a window move may start from.
  Owned<GdkEvent, gdk_event_free> pending_press_;
  // The asset scheme's opener runs on these threads, never on the window's.
  GThreadPool* asset_workers_ = nullptr;
  std::shared_ptr<const AssetOpener> assets_;
  int exit_code_ = 0;
  guint end_signal_sources_[2] = {};
};

// Operations of the host itself that a page may name ("plugin:window|close" and the like);
// the grants decide, and only what they grant is carried out. The window operations are the
// same as the window commands'.
CommandAnswer GtkHost::run_host_operation(std::string_view name) {
  name.remove_prefix(kHostOperationPrefix.size());
  const auto bar = name.find('|');
  const std::string module(name.substr(0, bar));
  const std::string operation(bar == std::string_view::npos ? std::string_view() : name.substr(bar + 1));
  if (!context_.grants.allows("main", true, module, operation))
    return std::unexpected(module + "." + operation + " not allowed");
  auto window = main_window();
  if (!window) return std::unexpected(std::string("the window is gone"));
  // The window commands' own operations; like them, each answers null whatever the window
  // system says.
  using Operation = void (*)(HostWindow&);
  static constexpr std::pair<std::string_view, Operation> kOperations[] = {
      {"close", shell::window_close},
      {"minimize", shell::window_minimize},
      {"toggle_maximize", shell::window_toggle_maximize},
      {"maximize", [](HostWindow& w) { (void)w.maximize(); }},
      {"unmaximize", [](HostWindow& w) { (void)w.unmaximize(); }},
  };
  for (const auto& [known, operate] : kOperations) {
    if (operation != known) continue;
    operate(*window);
    return std::string("null");
  }
  if (operation == "is_maximized") {
    const auto maximized = window->is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    return std::string(*maximized ? "true" : "false");
  }
  if (operation == "title") return json_answer(window->title());
  if (operation == "scale_factor") return std::to_string(window->scale_factor());
  if (operation == "inner_size" || operation == "outer_size") {
    const auto [width, height] = window->size();
    platform::JsonWriter json;
    json.begin_object();
    member(json, "width", width);
    member(json, "height", height);
    return json.end_object().take();
  }
  return std::unexpected(module + "." + operation + " is not available on this platform");
}

gboolean GtkHost::on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* raw_reply,
                                    gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  auto reply = std::make_shared<WebKitCallReply>(raw_reply, jsc_value_get_context(message));
  if (!host.view_ || !is_app_page(webkit_web_view_get_uri(host.view_))) {
    reply->reject("calls are accepted only from the application's own page");
    return TRUE;
  }
  const Owned<char, g_free> text(jsc_value_to_string(message));
  auto call = parse_bridge_call(text ? text.get() : "");
  if (!call) {
    reply->reject("malformed call");
    return TRUE;
  }
  if (call->name.starts_with(kHostOperationPrefix)) {
    auto answer = host.run_host_operation(call->name);
    answer ? reply->resolve(std::move(*answer)) : reply->reject(std::move(answer.error()));
    return TRUE;
  }
  auto window = host.main_window();
  CommandCall command{call->name, std::move(call->args), window ? &*window : nullptr, reply};
  if (!dispatch_command(std::move(command), host.runtime_)) reply->reject(unknown_command_text(call->name));
  return TRUE;
}

// ---------------------------------------------------------------------------------------------
// Window move from the page's drag region. A move only ever starts from a real primary-button
// press that is still held when the page's message arrives.

gboolean GtkHost::on_button_press(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  if (event->type == GDK_BUTTON_PRESS && event->button == GDK_BUTTON_PRIMARY)
    host.pending_press_.reset(gdk_event_copy(reinterpret_cast<GdkEvent*>(event)));
  return FALSE;
}

gboolean GtkHost::on_button_release(GtkWidget*, GdkEventButton* event, gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  if (event->button == GDK_BUTTON_PRIMARY) host.pending_press_.reset();
  return FALSE;
}

void GtkHost::on_drag_message(WebKitUserContentManager*, WebKitJavascriptResult*, gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  if (!host.pending_press_ || !host.window_ || !is_app_page(webkit_web_view_get_uri(host.view_))) return;
  const Owned<GdkEvent, gdk_event_free> press = std::move(host.pending_press_);
  // The release may have gone to a grab the web view never saw: ask the pointer itself.
  GdkModifierType state = static_cast<GdkModifierType>(0);
  GdkDevice* pointer = gdk_event_get_device(press.get());
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(host.window_));
  if (pointer && window) gdk_window_get_device_position(window, pointer, nullptr, nullptr, &state);
  if (!(state & GDK_BUTTON1_MASK)) return;
  const auto& button = press->button;
  gtk_window_begin_move_drag(host.window_, static_cast<gint>(button.button), static_cast<gint>(button.x_root),
                             static_cast<gint>(button.y_root), button.time);
}

// ---------------------------------------------------------------------------------------------
// Schemes.

void finish_with_bytes(WebKitURISchemeRequest* request, GBytes* bytes, const char* media_type) {
  const Owned<GInputStream, g_object_unref> stream(g_memory_input_stream_new_from_bytes(bytes));
  const Owned<WebKitURISchemeResponse, g_object_unref> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes))));
  webkit_uri_scheme_response_set_content_type(response.get(), media_type);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void fail_request(WebKitURISchemeRequest* request, GIOErrorEnum code, const char* message) {
  const Owned<GError, g_error_free> error(g_error_new_literal(G_IO_ERROR, code, message));
  webkit_uri_scheme_request_finish_error(request, error.get());
}

void GtkHost::on_app_request(WebKitURISchemeRequest* request, gpointer self) {
  const auto& host = *static_cast<const GtkHost*>(self);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string served;
  auto bytes = host.context_.files.resolve(path && *path ? path : "/", &served);
  if (!bytes) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  // The decompressed text moves into the response as it is; GLib frees it with the stream.
  auto* owned = new std::string(std::move(*bytes));
  const Owned<GBytes, g_bytes_unref> data(g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer text) { delete static_cast<std::string*>(text); }, owned));
  finish_with_bytes(request, data.get(), std::string(media_type_for(served)).c_str());
}

// asset://localhost/<percent-encoded absolute path>: a local file, for the app's own page,
// read-only, never a listing; a query is no part of the path. What a path gets is the opener's
// to say (a file may be answered with bytes standing in for it); a
// file is streamed, not mapped: another program truncating it meanwhile must not bring the
// process down. The opener runs on a worker; the request is finished on the window's thread
// once it is done.
struct AssetJob {
  Owned<WebKitURISchemeRequest, g_object_unref> request;
  std::string page_path;
  std::shared_ptr<const AssetOpener> assets;
  std::expected<AssetBody, AssetRefusal> answer = std::unexpected(AssetRefusal::not_found);
};

void GtkHost::on_asset_request(WebKitURISchemeRequest* request, gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (!host.view_ || webkit_uri_scheme_request_get_web_view(request) != host.view_ ||
      !is_app_page(webkit_web_view_get_uri(host.view_)) || (method && g_strcmp0(method, "GET") != 0)) {
    fail_request(request, G_IO_ERROR_PERMISSION_DENIED, "forbidden");
    return;
  }
  const Owned<GUri, g_uri_unref> uri(
      g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED_PATH, nullptr));
  const bool local = uri && g_strcmp0(g_uri_get_host(uri.get()), "localhost") == 0;
  const Owned<char, g_free> page_path(local ? g_uri_unescape_string(g_uri_get_path(uri.get()), nullptr) : nullptr);
  if (!page_path || !g_path_is_absolute(page_path.get())) {
    fail_request(request, G_IO_ERROR_NOT_FOUND, "not found");
    return;
  }
  if (!host.asset_workers_) {
    const int workers = std::clamp(static_cast<int>(g_get_num_processors()) / 2, 2, 4);
    host.asset_workers_ = g_thread_pool_new(open_asset_job, nullptr, workers, FALSE, nullptr);
  }
  auto* job = new AssetJob{Owned<WebKitURISchemeRequest, g_object_unref>(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))),
                           page_path.get(), host.assets_};
  g_thread_pool_push(host.asset_workers_, job, nullptr);
}

// On a worker: whatever the opener does (looking names up, opening files, making previews). The
// request itself is only touched on the window's thread.
void GtkHost::open_asset_job(gpointer data, gpointer) {
  auto* job = static_cast<AssetJob*>(data);
  job->answer = (*job->assets)(job->page_path);
  g_main_context_invoke(nullptr, finish_asset_job, job);
}

gboolean GtkHost::finish_asset_job(gpointer data) {
  const std::unique_ptr<AssetJob> job(static_cast<AssetJob*>(data));
  WebKitURISchemeRequest* request = job->request.get();
  if (!job->answer) {
    switch (job->answer.error()) {
      case AssetRefusal::not_found: fail_request(request, G_IO_ERROR_NOT_FOUND, "not found"); break;
      case AssetRefusal::unreadable: fail_request(request, G_IO_ERROR_FAILED, "unreadable"); break;
      case AssetRefusal::no_preview: fail_request(request, G_IO_ERROR_INVALID_DATA, "no preview"); break;
    }
    return G_SOURCE_REMOVE;
  }
  AssetBody& answer = *job->answer;
  Owned<GInputStream, g_object_unref> stream;
  gint64 size = 0;
  if (answer.bytes) {
    // The bytes stay where their owner keeps them; the stream holds a reference of its own.
    auto* held = new std::shared_ptr<const std::string>(answer.bytes);
    const Owned<GBytes, g_bytes_unref> bytes(g_bytes_new_with_free_func(
        (*held)->data(), (*held)->size(),
        [](gpointer owner) { delete static_cast<std::shared_ptr<const std::string>*>(owner); }, held));
    stream.reset(g_memory_input_stream_new_from_bytes(bytes.get()));
    size = static_cast<gint64>(answer.bytes->size());
  } else {
    const int fd = ::dup(answer.file.get());
    if (fd < 0) {
      fail_request(request, G_IO_ERROR_FAILED, "unreadable");
      return G_SOURCE_REMOVE;
    }
    stream.reset(g_unix_input_stream_new(fd, TRUE));
    size = static_cast<gint64>(answer.size);
  }
  const std::string& media_type = answer.media_type;
  const Owned<WebKitURISchemeResponse, g_object_unref> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_content_type(response.get(), media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : asset_response_headers())
    soup_message_headers_append(headers, std::string(name).c_str(), std::string(value).c_str());
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes the headers over
  webkit_uri_scheme_request_finish_with_response(request, response.get());
  return G_SOURCE_REMOVE;
}

// The page may only ever show the application's own origin; everything else is refused. An
// address that only the app page can make (its own blob: or a data: address) is never shown
// either: it is the page offering a file, so it becomes a download.
gboolean on_decide_policy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (is_app_page(uri)) return FALSE;
  if (is_app_page(webkit_web_view_get_uri(view)) && is_page_download_address(uri, kAppOrigin)) {
    webkit_policy_decision_download(decision);
    return TRUE;
  }
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// Zoom stays at 100 %: Ctrl with plus, minus or the wheel never changes it.
void on_zoom_changed(WebKitWebView* view, GParamSpec*, gpointer) {
  if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
}

WebKitWebView* GtkHost::on_automation_create_view(WebKitAutomationSession*, gpointer self) {
  return static_cast<GtkHost*>(self)->view_;
}

void GtkHost::on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
  const auto& host = *static_cast<const GtkHost*>(self);
  const Owned<WebKitApplicationInfo, webkit_application_info_unref> info(webkit_application_info_new());
  webkit_application_info_set_name(info.get(), host.context_.config.product_name.c_str());
  const auto& v = host.context_.package.version;
  webkit_application_info_set_version(info.get(), static_cast<guint64>(v.major), static_cast<guint64>(v.minor),
                                      static_cast<guint64>(v.patch));
  webkit_automation_session_set_application_info(session, info.get());
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), self);
}

void GtkHost::on_window_destroy(GtkWidget*, gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  host.window_ = nullptr;
  host.view_ = nullptr;
  host.pending_press_.reset();
  gtk_main_quit();
}

// The drop shadow of a window without the system's frame is drawn by GTK inside the window's own
// margins, which only a compositor makes see-through: without one they show as a black frame. On
// X11 the window manager must also know those margins are not part of the window
// (_GTK_FRAME_EXTENTS), or it would place, snap and maximise the shadow with it; GTK itself draws
// a solid frame in place of the shadow then.
bool screen_shows_client_shadow(GdkScreen* screen) {
  if (!gdk_screen_is_composited(screen) || !gdk_screen_get_rgba_visual(screen)) return false;
#ifdef GDK_WINDOWING_X11
  if (GDK_IS_X11_SCREEN(screen))
    return gdk_x11_screen_supports_net_wm_hint(screen, gdk_atom_intern_static_string("_GTK_FRAME_EXTENTS"));
#endif
  return true;
}

// A compositor that stops (or a window manager that is replaced) while the window is open would
// leave the margins black: the shadow goes with it, and comes back with it. Hiding the
// client-side frame is what takes the margins away; its empty title bar was never shown anyway.
// The page keeps its size: GTK would otherwise hand it the margins' room. A maximised or full
// screen window has no margins, and the window manager restores it to the size it had with them,
// so the change waits until the window is back at its own size.
constexpr GdkWindowState kWithoutMargins =
    static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);

void match_shadow_to_screen(GtkWindow* window, GdkWindowState state) {
  const bool shadow = screen_shows_client_shadow(gtk_window_get_screen(window));
  if ((state & kWithoutMargins) || gtk_window_get_decorated(window) == shadow) return;
  int width = 0, height = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_set_decorated(window, shadow);
  gtk_window_resize(window, width, height);
}

void follow_screen_for_shadow(GtkWindow* window) {
  const auto screen_changed = +[](GdkScreen*, gpointer window) {
    GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
    match_shadow_to_screen(GTK_WINDOW(window), surface ? gdk_window_get_state(surface) : GdkWindowState{});
  };
  const auto state_changed = +[](GtkWidget* window, GdkEventWindowState* event, gpointer) -> gboolean {
    if (event->changed_mask & kWithoutMargins) match_shadow_to_screen(GTK_WINDOW(window), event->new_window_state);
    return FALSE;
  };
  GdkScreen* screen = gtk_window_get_screen(window);
  g_signal_connect_object(screen, "composited-changed", G_CALLBACK(screen_changed), window, G_CONNECT_DEFAULT);
  g_signal_connect_object(screen, "window-manager-changed", G_CALLBACK(screen_changed), window, G_CONNECT_DEFAULT);
  g_signal_connect_after(window, "window-state-event", G_CALLBACK(state_changed), nullptr);
}

void GtkHost::create_window(const WindowConfig& config) {
  const bool automated = g_getenv("WEBKIT_INSPECTOR_SERVER") != nullptr;

  const Owned<WebKitUserContentManager, g_object_unref> content(webkit_user_content_manager_new());
  // Only the bridge world of the top frame of the app's own pages can reach the host: no other
  // page or frame gets a message handler.
  const Owned<WebKitUserScript, webkit_user_script_unref> page_script(
      webkit_user_script_new(gtk_host::page_world_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, kAppPages, nullptr));
  const Owned<WebKitUserScript, webkit_user_script_unref> bridge_script(webkit_user_script_new_for_world(
      gtk_host::bridge_world_script(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kBridgeWorld, kAppPages, nullptr));
  webkit_user_content_manager_add_script(content.get(), page_script.get());
  webkit_user_content_manager_add_script(content.get(), bridge_script.get());
  g_signal_connect(content.get(), "script-message-with-reply-received::tovrin", G_CALLBACK(on_bridge_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content.get(), kBridgeHandler, kBridgeWorld);
  g_signal_connect(content.get(), "script-message-received::tovrinWindowDrag", G_CALLBACK(on_drag_message), this);
  webkit_user_content_manager_register_script_message_handler_in_world(content.get(), kDragHandler, kBridgeWorld);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content.get(), "is-controlled-by-automation", automated, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(on_zoom_changed), nullptr);
  g_signal_connect(view_, "button-press-event", G_CALLBACK(on_button_press), this);
  g_signal_connect(view_, "button-release-event", G_CALLBACK(on_button_release), this);

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  if (!config.decorations && config.shadow && screen_shows_client_shadow(gtk_window_get_screen(window_))) {
    // GTK draws a client-side frame's shadow, and gives it resize borders, around whatever
    // title bar it is handed: this one is empty and never shown, since the page draws its own.
    GtkWidget* titlebar = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
    gtk_widget_set_no_show_all(titlebar, TRUE);
    gtk_window_set_titlebar(window_, titlebar);
    follow_screen_for_shadow(window_);
  } else {
    gtk_window_set_decorated(window_, config.decorations);
  }
  gtk_window_set_resizable(window_, config.resizable);
  gtk_window_set_deletable(window_, config.closable);
  gtk_window_set_skip_taskbar_hint(window_, config.skip_taskbar);
  gtk_window_set_keep_above(window_, config.always_on_top);
  gtk_window_set_keep_below(window_, config.always_on_bottom);
  if (config.center) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  const WindowIcon& icon = context_.icon;
  const Owned<GdkPixbuf, g_object_unref> pixbuf(
      gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(icon.rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
                               icon.width, icon.height, icon.width * 4, nullptr, nullptr));
  gtk_window_set_icon(window_, pixbuf.get());
  if (config.maximized) gtk_window_maximize(window_);
  if (config.fullscreen) gtk_window_fullscreen(window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_window_destroy), this);

  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  const std::string start = std::string(kAppOrigin) + "/" + config.url;
  webkit_web_view_load_uri(view_, start.c_str());
  if (config.visible) gtk_widget_show_all(GTK_WIDGET(window_));
  if (config.focus) gtk_widget_grab_focus(GTK_WIDGET(view_));
}

std::expected<void, std::string> GtkHost::set_up() {
  // The profile (local storage included) lives under the user's data folder in a folder named
  // after the identifier, so settings survive restarts and updates.
  const std::string& id = context_.config.identifier;
  const Owned<char, g_free> data_dir(g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr));
  const Owned<char, g_free> cache_dir(g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr));
  const Owned<WebKitWebsiteDataManager, g_object_unref> data(webkit_website_data_manager_new(
      "base-data-directory", data_dir.get(), "base-cache-directory", cache_dir.get(), nullptr));
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data.get()));

  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_web_context_register_uri_scheme(web_context_.get(), kAppScheme, on_app_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAppScheme);
  if (context_.config.asset_protocol_enabled) {
    webkit_web_context_register_uri_scheme(web_context_.get(), kAssetScheme, on_asset_request, this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);
  }
  save_page_downloads(web_context_.get(), kAppOrigin);
  if (g_getenv("WEBKIT_INSPECTOR_SERVER")) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started", G_CALLBACK(on_automation_started), this);
  }
  return {};
}

// Asked by the system to end (SIGTERM, as at log-out or from a process manager) or from the
// terminal (SIGINT): the same as closing the window, so the jobs still running end as they do
// then. The handlers stay for the rest of the process: a second signal while the jobs wind
// down must not end it half way (see the destructor).
gboolean GtkHost::on_end_signal(gpointer self) {
  auto& host = *static_cast<GtkHost*>(self);
  if (host.window_ && gtk_widget_get_realized(GTK_WIDGET(host.window_)))
    gtk_window_close(host.window_);
  else if (host.window_)
    gtk_widget_destroy(GTK_WIDGET(host.window_));
  else if (gtk_main_level() > 0)
    gtk_main_quit();
  return G_SOURCE_CONTINUE;
}

int GtkHost::run() {
  end_signal_sources_[0] = g_unix_signal_add(SIGTERM, on_end_signal, this);
  end_signal_sources_[1] = g_unix_signal_add(SIGINT, on_end_signal, this);
  for (const auto& window : context_.config.windows) {
    if (window.create) create_window(window);
  }
  gtk_main();
  return exit_code_;
}

}  // namespace

std::expected<std::unique_ptr<Host>, std::string> build_host(AppContext context, AssetOpener assets) {
  GError* raw_error = nullptr;
  if (!gtk_init_with_args(nullptr, nullptr, nullptr, nullptr, nullptr, &raw_error)) {
    const Owned<GError, g_error_free> error(raw_error);
    return std::unexpected(std::string("failed to build the application: ") +
                           (error ? error->message : "cannot open display"));
  }
  auto host = std::make_unique<GtkHost>(std::move(context), std::move(assets));
  if (auto ready = host->set_up(); !ready) return std::unexpected(std::move(ready.error()));
  return host;
}

}  // namespace tovrin
