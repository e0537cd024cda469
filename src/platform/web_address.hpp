#pragma once
#include <string>

namespace tovrin::platform {

// True for an absolute http or https address (scheme compared without regard to case).
bool is_web_address(const std::string& url);

// Asks the desktop's default handler for web addresses to open `url`, passing it as one value:
// no shell and no command line is involved. Does not wait; failures are ignored. The launch
// completes on the thread's main loop.
void open_web_address(const std::string& url);

}  // namespace tovrin::platform
