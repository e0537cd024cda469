#pragma once
// The two scripts of an update, for both platforms: the download script, which fetches the
// installer to a fixed path, and the install-and-restart script, which outlives the program,
// runs the installer over the current installation and starts the program again.
//
// Every value goes into a script as one quoted literal, so no path or address can end the
// quoted string and be read as script code, whatever characters it holds. The texts are pure
// functions of their inputs and are the same on every machine.

#include <chrono>
#include <string>
#include <string_view>

namespace tovrin::updater {

// How long a download may go without progress before it is given up.
inline constexpr std::chrono::seconds kDownloadStallWindow{60};

// What the install-and-restart script needs to know about the running program.
struct InstallScriptValues {
  long process_id = 0;         // the running program, waited for before anything is stopped
  std::string installer;       // full path of the downloaded installer
  std::string install_folder;  // folder of the running executable, handed to the installer
  std::string executable;      // full path of the running executable, started again at the end
  std::string program_name;    // POSIX only: executable file name whose processes are stopped
  unsigned long user_id = 0;   // POSIX only: only this user's processes are stopped
};

// ---- Windows PowerShell -------------------------------------------------------------------

// The value with every single-quote character doubled, for use between the single quotes of a
// PowerShell string: the apostrophe and the four typographic single quotes (U+2018, U+2019,
// U+201A, U+201B) that PowerShell also takes as quotes. Invalid UTF-8 is passed through.
std::string quote_powershell_literal(std::string_view value);

// A Windows path as UTF-16 units, as UTF-8 text; a unit that is not valid text (an unpaired
// surrogate) becomes U+FFFD.
std::string utf16_path_text(std::u16string_view units);

std::string powershell_download_script(std::string_view installer_url, std::string_view installer_path);
// The executable name stopped on Windows is always "tovrin"; `program_name` and `user_id` are
// not used there.
std::string powershell_install_script(const InstallScriptValues& values);

// ---- POSIX sh -----------------------------------------------------------------------------

// The value as one single-quoted sh word, surrounding quotes included: each ' becomes '\''.
// Every byte but NUL keeps its meaning as data (sh cannot carry NUL in any word).
std::string quote_sh_literal(std::string_view value);

// Runs curl as the script's own process: no configuration file, HTTP(S) only (redirects too),
// TLS 1.2 or newer, the address fetched as given (no {…} or […] patterns), an HTTP error status
// is a failure, progress hidden but errors shown, and a download that stalls for `stall_window`
// (no connection within it, or less than one byte a second over it) fails. The script's exit
// code is curl's.
std::string sh_download_script(std::string_view installer_url, std::string_view installer_path,
                               std::chrono::seconds stall_window = kDownloadStallWindow);

// The same steps as the PowerShell script: wait 0.5 s; wait up to 10 s for `process_id` to
// end (a zombie counts as ended); kill every process of `user_id` whose executable file name
// is `program_name` (its command name, the first 15 bytes of that name, picks the candidates);
// wait 1 s; run the installer with "/S" and "/_?={install_folder}" and wait for it; wait 2 s;
// start the executable again if a file is still at its path.
std::string sh_install_script(const InstallScriptValues& values);

}  // namespace tovrin::updater
