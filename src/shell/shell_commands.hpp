#pragma once
// The shell's own command bodies: window buttons, opening a web page, front-end error reports.

#include <string>

#include "shell/host_window.hpp"

namespace tovrin::shell {

void window_close(HostWindow& window);
void window_minimize(HostWindow& window);
void window_toggle_maximize(HostWindow& window);

// Hands an http or https address to the system's default handler, never through a shell.
// Anything else is ignored; nothing is waited for and no failure is reported.
void open_url(const std::string& url);

// The bytes `log_frontend_error` writes for `message`.
std::string frontend_error_report(const std::string& message);
// Writes the report to standard error; a missing or broken stream is ignored.
void log_frontend_error(const std::string& message);

// Writes `text` to standard error in one go, unbuffered; a missing, closed or broken stream
// is ignored and never ends the program.
void write_to_standard_error(const std::string& text);

}  // namespace tovrin::shell
