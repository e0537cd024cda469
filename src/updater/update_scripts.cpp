#include "updater/update_scripts.hpp"

#include "platform/unicode_text.hpp"

#include <array>

namespace tovrin::updater {
namespace {

// UTF-8 forms of the typographic single quotes PowerShell treats like the apostrophe.
constexpr std::array<std::string_view, 4> kTypographicSingleQuotes = {
    "\xE2\x80\x98",  // U+2018 left single quotation mark
    "\xE2\x80\x99",  // U+2019 right single quotation mark
    "\xE2\x80\x9A",  // U+201A single low-9 quotation mark
    "\xE2\x80\x9B",  // U+201B single high-reversed-9 quotation mark
};

}  // namespace

std::string quote_powershell_literal(std::string_view value) {
  std::string out;
  out.reserve(value.size() + 8);
  for (std::size_t i = 0; i < value.size();) {
    if (value[i] == '\'') {
      out += "''";
      ++i;
      continue;
    }
    bool doubled = false;
    for (const auto quote : kTypographicSingleQuotes) {
      if (value.substr(i, quote.size()) == quote) {
        out += quote;
        out += quote;
        i += quote.size();
        doubled = true;
        break;
      }
    }
    if (!doubled) out += value[i++];
  }
  return out;
}

std::string utf16_path_text(std::u16string_view units) { return text::lossy_utf8_from_utf16(units); }

std::string powershell_download_script(std::string_view installer_url, std::string_view installer_path) {
  return "$ProgressPreference = 'SilentlyContinue'; "
         "[Net.ServicePointManager]::SecurityProtocol = [Net.SecurityProtocolType]::Tls12; "
         "Invoke-WebRequest -Uri '" +
         quote_powershell_literal(installer_url) + "' -OutFile '" + quote_powershell_literal(installer_path) +
         "' -UseBasicParsing";
}

std::string powershell_install_script(const InstallScriptValues& values) {
  const std::string exe = quote_powershell_literal(values.executable);
  return "Start-Sleep -Milliseconds 500; try { Wait-Process -Id " + std::to_string(values.process_id) +
         " -Timeout 10 } catch {}; "
         "Get-Process -Name 'tovrin' -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction "
         "SilentlyContinue; Start-Sleep -Seconds 1; $p = Start-Process -FilePath '" +
         quote_powershell_literal(values.installer) +
         "' -ArgumentList '/S /_?=" + quote_powershell_literal(values.install_folder) +
         "' -PassThru; if ($p) { $p.WaitForExit() }; Start-Sleep -Seconds 2; if (Test-Path '" + exe +
         "') { Start-Process -FilePath '" + exe + "' }";
}

std::string quote_sh_literal(std::string_view value) {
  std::string out = "'";
  out.reserve(value.size() + 2);
  for (const char c : value) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  out += '\'';
  return out;
}

std::string sh_download_script(std::string_view installer_url, std::string_view installer_path,
                               std::chrono::seconds stall_window) {
  // -q must come first to keep ~/.curlrc out; --url takes the next word as the address even
  // when it starts with a dash, and --globoff keeps it one address: curl would otherwise read
  // {a,b} and [1-2] in it as patterns and fetch several files, or refuse the address. The
  // shell becomes curl (exec): the process the program waits for, and ends when it closes, is
  // the one connected to the server.
  // A download that makes no progress for the stall window ends: no connection (TLS included)
  // within it, or fewer than one byte a second over it.
  const std::string stall = std::to_string(stall_window.count());
  return "exec curl -q --fail --silent --show-error --location --proto '=http,https' --proto-redir '=http,https' "
         "--tlsv1.2 --globoff --connect-timeout " + stall + " --speed-limit 1 --speed-time " + stall + " --output " +
         quote_sh_literal(installer_path) + " --url " + quote_sh_literal(installer_url) + "\n";
}

std::string sh_install_script(const InstallScriptValues& values) {
  // The kernel keeps the first 15 bytes of the executable's file name as the command name.
  constexpr std::size_t kCommandNameBytes = 15;
  const std::string short_name = values.program_name.substr(0, kCommandNameBytes);
  // Only shell built-ins run per process (a start of sed or readlink for each of a few hundred
  // processes takes seconds on a busy machine): the command name picks the candidates, and
  // only for those the owner and the executable's file name decide.
  return "sleep 0.5\n"
         // The state letter follows the last ") " of /proc/PID/stat (the command name in between
         // may itself hold parentheses). A process that has ended but is not reaped yet is Z.
         "running() {\n"
         "  { read -r stat < \"/proc/$1/stat\"; } 2>/dev/null || return 1\n"
         "  state=${stat##*) }\n"
         "  state=${state%% *}\n"
         "  [ \"$state\" != Z ] && [ \"$state\" != X ]\n"
         "}\n"
         "waited=0\n"
         "while [ \"$waited\" -lt 100 ] && running " +
         std::to_string(values.process_id) +
         "; do sleep 0.1; waited=$((waited + 1)); done\n"
         "for entry in /proc/[0-9]*; do\n"
         "  pid=${entry#/proc/}\n"
         "  [ \"$pid\" = \"$$\" ] && continue\n"
         "  { IFS= read -r command < \"$entry/comm\"; } 2>/dev/null || continue\n"
         "  [ \"$command\" = " +
         quote_sh_literal(short_name) +
         " ] || continue\n"
         "  owner=\n"
         "  { while read -r key value rest; do [ \"$key\" = Uid: ] && { owner=$value; break; }; done < "
         "\"$entry/status\"; } 2>/dev/null\n"
         "  [ \"$owner\" = " +
         std::to_string(values.user_id) +
         " ] || continue\n"
         // A copy whose file was replaced since it started shows the old name with " (deleted)".
         "  target=$(readlink \"$entry/exe\" 2>/dev/null) || continue\n"
         "  target=${target% (deleted)}\n"
         "  [ \"${target##*/}\" = " +
         quote_sh_literal(values.program_name) +
         " ] && kill -9 \"$pid\" 2>/dev/null\n"
         "done\n"
         "sleep 1\n" +
         quote_sh_literal(values.installer) + " /S " + quote_sh_literal("/_?=" + values.install_folder) +
         "\n"
         "sleep 2\n"
         "if [ -e " +
         quote_sh_literal(values.executable) + " ]; then exec " + quote_sh_literal(values.executable) + "; fi\n";
}

}  // namespace tovrin::updater
