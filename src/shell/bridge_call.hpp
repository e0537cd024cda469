#pragma once
// A call as the page's bridge hands it over: one JSON text {"name": …, "args": …}.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tovrin {

struct BridgeCall {
  std::string name;
  nlohmann::json args;  // null when the call has none
};

// The call the text holds, or none when it is not one (the host then rejects it as malformed).
// A lone UTF-16 surrogate anywhere in it, as the page's JSON writes it (\ud83d: half an emoji cut
// off in an error report), is read as U+FFFD, and so is any byte that is not UTF-8: a JSON reader
// would otherwise refuse the whole call for one character.
std::optional<BridgeCall> parse_bridge_call(std::string_view text);

// The JSON text with every \u escape of a lone surrogate (one not paired high-then-low) inside a
// string written as \ufffd; everything else is kept as it is.
std::string replace_lone_surrogate_escapes(std::string_view json_text);

}  // namespace tovrin
