#pragma once
// Which downloads the host takes from the app page: those from addresses only the page itself
// can have made.

#include <string>

namespace tovrin {

// True for a blob: address of `app_origin` ("blob:tovrin://localhost/…") or a data: address.
bool is_page_download_address(const char* uri, const std::string& app_origin);

// True for `app_origin` itself or an address below it.
bool is_on_origin(const char* uri, const std::string& app_origin);

}  // namespace tovrin
