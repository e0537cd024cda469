/*
 * Takes the downloads the app page offers in one web context and saves each into the user's
 * download folder. on_download_started refuses any other download, makes a private temporary
 * folder and attaches a PageDownload under kStateKey before connecting the three signals, since
 * each handler finds the state through state_of. WebKit writes into that folder,
 * keep_page_download moves the finished file out, and clearing the data deletes the state, whose
 * destructor removes what is left.
 */
#include "shell/gtk/downloads.hpp"

#include <glib/gstdio.h>

#include <string_view>

#include "platform/download_folder.hpp"
#include "platform/owned.hpp"
#include "shell/page_download.hpp"
#include "shell/shell_commands.hpp"

namespace tovrin {
namespace {

using platform::Owned;

// WebKit writes into a folder of our own first; only a finished download becomes a file in the
// user's folder, created there exclusively, so no existing file is ever replaced.
struct PageDownload {
  std::string temp_folder;
  // Stays "download" until decide-destination gives the page's name, so an earlier failure report
  // still names a file.
  std::string file_name = "download";
  bool failed = false;

  // The private file always has this name; the page's name only goes to the file in the user's
  // folder.
  std::string temp_file() const { return temp_folder + "/download"; }
  // Runs when the data is cleared or the download object goes away; the file goes first, as
  // g_rmdir removes only an empty folder.
  ~PageDownload() {
    if (temp_folder.empty()) return;
    g_remove(temp_file().c_str());
    g_rmdir(temp_folder.c_str());
  }
};

constexpr char kStateKey[] = "tovrin-page-download";

PageDownload* state_of(WebKitDownload* download) {
  return static_cast<PageDownload*>(g_object_get_data(G_OBJECT(download), kStateKey));
}

void report(const std::string& text) { shell::write_to_standard_error(text + "\n"); }

// Returning TRUE tells WebKit the destination is set; it takes a URI, hence the conversion, and
// may not overwrite a file there.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested_filename, gpointer) {
  PageDownload* state = state_of(download);
  state->file_name = page_download_file_name(suggested_filename);
  const Owned<gchar, g_free> uri(g_filename_to_uri(state->temp_file().c_str(), nullptr, nullptr));
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, uri.get());
  return TRUE;
}

void on_failed(WebKitDownload* download, GError* error, gpointer) {
  PageDownload* state = state_of(download);
  state->failed = true;
  report("Failed to save the download " + state->file_name + ": " + (error ? error->message : "unknown error"));
}

void on_finished(WebKitDownload* download, gpointer) {
  PageDownload* state = state_of(download);
  const std::string folder = platform::user_download_folder();
  const auto kept = keep_page_download(state->failed, state->temp_file(), folder, state->file_name);
  if (!kept) report("Failed to save the download " + state->file_name + " in " + folder + ": " + kept.error());
  // Frees the state, which removes what WebKit wrote.
  g_object_set_data(G_OBJECT(download), kStateKey, nullptr);
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  const std::string& app_origin = *static_cast<const std::string*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
  WebKitWebView* view = webkit_download_get_web_view(download);
  if (!view || !is_on_origin(webkit_web_view_get_uri(view), app_origin) || !is_page_download_address(uri, app_origin)) {
    // Only the scheme goes to the log: a data: address can be long and carries page data.
    const std::string_view address(uri ? uri : "");
    report("Download refused: " + std::string(address.substr(0, address.find(':'))) + " address not from the app page");
    webkit_download_cancel(download);
    return;
  }
  GError* raw_error = nullptr;
  // g_dir_make_tmp fills in the XXXXXX, so each download gets a folder of its own.
  const Owned<gchar, g_free> folder(g_dir_make_tmp("tovrin-download-XXXXXX", &raw_error));
  const Owned<GError, g_error_free> error(raw_error);
  if (!folder) {
    report(std::string("Failed to save the download: ") + (error ? error->message : "no temporary folder"));
    webkit_download_cancel(download);
    return;
  }
  auto* state = new PageDownload();
  state->temp_folder = folder.get();
  // The destroy notify ties the state's life to the download object.
  g_object_set_data_full(G_OBJECT(download), kStateKey, state, [](gpointer p) { delete static_cast<PageDownload*>(p); });
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

}  // namespace

// The copied origin is freed by the closure's destroy notify when the handler is disconnected.
void save_page_downloads(WebKitWebContext* context, const std::string& app_origin) {
  // The origin lives as long as the program's one web context.
  g_signal_connect_data(context, "download-started", G_CALLBACK(on_download_started), new std::string(app_origin),
                        [](gpointer p, GClosure*) { delete static_cast<std::string*>(p); }, GConnectFlags(0));
}

}  // namespace tovrin
