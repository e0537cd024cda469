#pragma once
// The host window on GTK 3 and WebKitGTK: the window `main`, its web view, the schemes that
// serve the embedded files and local assets, and the bridge the page calls commands through.

#include <expected>
#include <string>

#include "shell/app_context.hpp"

namespace tovrin {

// Creates the host from the context (the framework "build" step). Fails with the toolkit's
// text when there is no display or the web view cannot be made.
std::expected<void, std::string> build_host(AppContext context);

// Creates the window of the configuration and runs the event loop until the last window is
// gone. Returns the loop's exit code.
int run_host();

}  // namespace tovrin
