#pragma once
// Downloads the app page offers (the CSV sheet when its folder takes no file): WebKitGTK drops a
// page's download unless the host takes it, so the host saves it into the user's download folder.

#include <webkit2/webkit2.h>

#include <string>

namespace tovrin {

// From now on, a download that a page of `app_origin` starts from such an address is saved into
// the user's download folder under a free name; every other download is refused. A failed
// save is reported on standard error.
void save_page_downloads(WebKitWebContext* context, const std::string& app_origin);

}  // namespace tovrin
