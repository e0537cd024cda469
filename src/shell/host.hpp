#pragma once
// The host of the window `main`: its web view, the schemes that serve the embedded files and
// local assets, and the bridge the page calls commands through. One backend per toolkit; this
// build has the GTK 3 / WebKitGTK one (shell/gtk/host.cpp).

#include <expected>
#include <memory>
#include <string>

#include "shell/app_context.hpp"
#include "shell/asset_opener.hpp"

namespace tovrin {

class Host {
 public:
  virtual ~Host() = default;
  // Creates the windows of the configuration and runs the event loop until the last window is
  // gone. Returns the loop's exit code.
  virtual int run() = 0;
};

// Creates the host from the context (the framework's "build" step); `assets` answers the asset
// scheme. Fails with the toolkit's text when there is no display or the web view cannot be made.
std::expected<std::unique_ptr<Host>, std::string> build_host(AppContext context, AssetOpener assets);

}  // namespace tovrin
