#pragma once
// Which downloads the host takes from the app page: those from addresses only the page itself
// can have made.

#include <expected>
#include <optional>
#include <string>

namespace tovrin {

// True for a blob: address of `app_origin` ("blob:tovrin://localhost/…") or a data: address.
bool is_page_download_address(const char* uri, const std::string& app_origin);

// True for `app_origin` itself or an address below it.
bool is_on_origin(const char* uri, const std::string& app_origin);

// The file name a page download is saved under, from the name WebKit suggests (none, or empty,
// when the page gave none and the address tells none): "download" then.
std::string page_download_file_name(const char* suggested);

// What becomes of a page download once WebKit is done with it. WebKit wrote it into
// `temp_file`, a file of the host's own. A download that finished is saved into `folder` under
// `file_name`, or the next free numbered name: the answer is the path saved. One that failed
// is only part of the file and leaves nothing in `folder`: the answer is none. The error is
// the system's text when the finished download could not be read or saved.
std::expected<std::optional<std::string>, std::string> keep_page_download(bool failed, const std::string& temp_file,
                                                                          const std::string& folder,
                                                                          const std::string& file_name);

}  // namespace tovrin
