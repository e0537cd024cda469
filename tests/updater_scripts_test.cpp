// The update scripts as text: quoting for PowerShell and for sh, the two PowerShell scripts
// exactly as Windows gets them, the UTF-16 path text, and sh literals read back by a real sh.

#include "updater/update_scripts.hpp"
#include "updater_test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

namespace tovrin::updater {
namespace {

namespace fs = std::filesystem;

struct QuoteCase {
  const char* name;
  std::string value;
  std::string quoted;
};
void PrintTo(const QuoteCase& c, std::ostream* out) { *out << c.name; }

class PowerShellQuoting : public ::testing::TestWithParam<QuoteCase> {};

// The result is the literal's content without surrounding quotes. Each of the five single-quote
// characters, ' and U+2018 to U+201B, is doubled, and everything else is copied.
TEST_P(PowerShellQuoting, DoublesEverySingleQuoteCharacter) {
  EXPECT_EQ(quote_powershell_literal(GetParam().value), GetParam().quoted);
}

// Cases include double quotes and characters next to the quote range left alone, and an incomplete
// UTF-8 sequence copied byte for byte without hiding a following apostrophe.
INSTANTIATE_TEST_SUITE_P(
    Scripts, PowerShellQuoting,
    ::testing::Values(QuoteCase{"empty", "", ""},
                      QuoteCase{"plain", R"(C:\Users\Ann\AppData\Local\Temp)", R"(C:\Users\Ann\AppData\Local\Temp)"},
                      QuoteCase{"apostrophe", "C:\\Users\\O'Neil", "C:\\Users\\O''Neil"},
                      QuoteCase{"apostrophes_only", "'''", "''''''"},
                      QuoteCase{"left_and_right_quotes", "\u2018a\u2019", "\u2018\u2018a\u2019\u2019"},
                      QuoteCase{"low_and_reversed_quotes", "\u201Ab\u201B", "\u201A\u201Ab\u201B\u201B"},
                      QuoteCase{"all_five_together", "'\u2018\u2019\u201A\u201B",
                                "''\u2018\u2018\u2019\u2019\u201A\u201A\u201B\u201B"},
                      QuoteCase{"url_with_statements", "https://x/a';Remove-Item C:\\ -Recurse;'$(calc)`n",
                                "https://x/a'';Remove-Item C:\\ -Recurse;''$(calc)`n"},
                      QuoteCase{"double_quotes_untouched", "\"a\" \u201Cb\u201D", "\"a\" \u201Cb\u201D"},
                      QuoteCase{"neighbours_untouched", "\u2017\u201C\u2032", "\u2017\u201C\u2032"},
                      QuoteCase{"cut_sequence_passed_through", "a\xE2\x80", "a\xE2\x80"},
                      QuoteCase{"apostrophe_after_cut_sequence", "\xE2\x80'", "\xE2\x80''"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PowerShellScripts, DownloadScriptIsTheFixedTextWithQuotedValues) {
  // Both values sit in single quotes. The apostrophe in the URL and the U+2019 in the path are
  // each doubled, and the rest of the command is fixed text.
  EXPECT_EQ(powershell_download_script("https://u.example/get?f=a'b;c",
                                       "C:\\Users\\O\u2019Neil\\Temp\\Tovrin_Update_Setup.exe"),
            "$ProgressPreference = 'SilentlyContinue'; [Net.ServicePointManager]::SecurityProtocol = "
            "[Net.SecurityProtocolType]::Tls12; Invoke-WebRequest -Uri 'https://u.example/get?f=a''b;c' -OutFile "
            "'C:\\Users\\O\u2019\u2019Neil\\Temp\\Tovrin_Update_Setup.exe' -UseBasicParsing");
}

TEST(PowerShellScripts, InstallScriptIsTheFixedTextWithQuotedValues) {
  InstallScriptValues values;
  values.process_id = 4242;
  values.installer = "C:\\Users\\O'Neil\\Temp\\Tovrin_Update_Setup.exe";
  values.install_folder = "C:\\Program Files\\Tovrin \u2018beta\u2019";
  values.executable = "C:\\Program Files\\Tovrin \u2018beta\u2019\\tovrin.exe";
  // On Windows the process name comes from the executable's file name without ".exe" ('tovrin'),
  // not from program_name.
  values.program_name = "not used on Windows";
  // The expected script waits briefly, waits up to 10 s for pid 4242, force-stops every "tovrin",
  // runs the installer with /S and /_?= plus the folder, waits for it, then starts the executable
  // only if it still exists.
  EXPECT_EQ(powershell_install_script(values),
            "Start-Sleep -Milliseconds 500; try { Wait-Process -Id 4242 -Timeout 10 } catch {}; Get-Process -Name "
            "'tovrin' -ErrorAction SilentlyContinue | Stop-Process -Force -ErrorAction SilentlyContinue; Start-Sleep "
            "-Seconds 1; $p = Start-Process -FilePath 'C:\\Users\\O''Neil\\Temp\\Tovrin_Update_Setup.exe' "
            "-ArgumentList '/S /_?=C:\\Program Files\\Tovrin \u2018\u2018beta\u2019\u2019' -PassThru; if ($p) { "
            "$p.WaitForExit() }; Start-Sleep -Seconds 2; if (Test-Path 'C:\\Program Files\\Tovrin "
            "\u2018\u2018beta\u2019\u2019\\tovrin.exe') { Start-Process -FilePath 'C:\\Program Files\\Tovrin "
            "\u2018\u2018beta\u2019\u2019\\tovrin.exe' }");
}

TEST(PowerShellScripts, PathTextReplacesUnpairedSurrogates) {
  // Valid UTF-16, including a surrogate pair, becomes the matching UTF-8 bytes. Each surrogate
  // that is not part of a high-then-low pair becomes U+FFFD.
  EXPECT_EQ(utf16_path_text(u"C:\\Temp\\O'Neil"), "C:\\Temp\\O'Neil");
  EXPECT_EQ(utf16_path_text(u"\u00E9\u0416\u2019"), "\u00E9\u0416\u2019");
  EXPECT_EQ(utf16_path_text(std::u16string{0xD83D, 0xDE00}), "\xF0\x9F\x98\x80");  // U+1F600 as a pair
  EXPECT_EQ(utf16_path_text(std::u16string{u'a', 0xD800, u'b'}), "a\uFFFDb");
  EXPECT_EQ(utf16_path_text(std::u16string{u'a', 0xDC00}), "a\uFFFD");
  EXPECT_EQ(utf16_path_text(std::u16string{0xDBFF}), "\uFFFD");
  EXPECT_EQ(utf16_path_text(std::u16string{0xDC00, 0xD800}), "\uFFFD\uFFFD");  // the wrong order is no pair
}

// ---- sh -------------------------------------------------------------------------------------

TEST(ShQuoting, WrapsInSingleQuotesAndEscapesEachQuote) {
  // Each value is wrapped in single quotes, and each ' inside becomes '\'' (close, escaped quote,
  // reopen). For example, O'Neil becomes 'O' \' 'Neil' run together.
  EXPECT_EQ(quote_sh_literal(""), "''");
  EXPECT_EQ(quote_sh_literal("/tmp/plain"), "'/tmp/plain'");
  EXPECT_EQ(quote_sh_literal("O'Neil"), "'O'\\''Neil'");
  // For two apostrophes, the result is an empty quoted part, \', another empty quoted part, \',
  // and a last empty quoted part.
  EXPECT_EQ(quote_sh_literal("''"), "''\\'''\\'''");
}

// What a real sh makes of `script` on its standard output; the script is one argument.
std::string sh_output(const std::string& script) {
  int channel[2];
  if (::pipe(channel) != 0) return "<pipe failed>";
  // In the child, stdout goes to the pipe and both original ends are closed, so stdout holds the
  // only write end in the child.
  const pid_t child = testing::start_program({"/bin/sh", "-c", script}, [&] {
    ::dup2(channel[1], STDOUT_FILENO);
    ::close(channel[0]);
    ::close(channel[1]);
  });
  ::close(channel[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(channel[0]);
  testing::wait_for_child(child);
  return out;
}

class ShLiterals : public ::testing::TestWithParam<std::string> {};

TEST_P(ShLiterals, AreReadBackByShAsTheSameBytes) {
  testing::ScratchFolder folder;
  // Substitutions in the values would create these files.
  const testing::EnvironmentSwitch home("CANARY", folder.path().string());
  // Each value is quoted twice, with a space between, and printf writes "|" after each argument.
  // Values with spaces, newlines or a leading "-" must come back as exactly two unchanged
  // arguments.
  EXPECT_EQ(sh_output("printf '%s|' " + quote_sh_literal(GetParam()) + " " + quote_sh_literal(GetParam())),
            GetParam() + "|" + GetParam() + "|");
  EXPECT_FALSE(fs::exists(folder / "pwned"));
}

TEST_P(ShLiterals, KeepBothScriptsOneValidProgram) {
  // The test value goes into every path and name. The numbers are pid 77 and uid 1000.
  InstallScriptValues values{77,
                             "/tmp/" + GetParam() + "/Tovrin_Update_Setup.exe",
                             "/opt/" + GetParam(),
                             "/opt/" + GetParam() + "/tovrin",
                             GetParam(),
                             1000};
  // Both scripts are checked, the download one with the value as the URL and as part of the output
  // path.
  for (const auto& script : {sh_download_script(GetParam(), "/tmp/" + GetParam()), sh_install_script(values)}) {
    // -n reads the whole program without running any of it.
    EXPECT_EQ(testing::run_program({"/bin/sh", "-n", "-c", script}), 0) << script;
  }
}

// The values cover the empty string, quotes in all forms, whitespace, command and parameter
// substitution, glob and tilde, a leading dash, backslashes and bytes that are not UTF-8.
INSTANTIATE_TEST_SUITE_P(Scripts, ShLiterals,
                         ::testing::Values("", "plain", "O'Neil", "'", "''", "'\\''", "it\u2019s \u2018quoted\u2019",
                                           "a b\tc\nd", "$(touch \"$CANARY/pwned\")", "`touch \"$CANARY/pwned\"`",
                                           "${CANARY:+x}; touch \"$CANARY/pwned\"", "; touch $CANARY/pwned #", "*",
                                           "~root", "-n", "back\\slash\\", "\"double\"", "!$ &| <>",
                                           std::string("\xff\xfe not UTF-8")));

TEST(ShScripts, DownloadScriptRunsCurlOnTheTwoLiterals) {
  // With no timeout given, 60 s is used both as the connect timeout and as the speed time for the
  // minimum of 1 byte per second.
  EXPECT_EQ(sh_download_script("https://u.example/a'b", "/tmp/O'Neil/Tovrin_Update_Setup.exe"),
            "exec curl -q --fail --silent --show-error --location --proto '=http,https' --proto-redir '=http,https' "
            "--tlsv1.2 --globoff --connect-timeout 60 --speed-limit 1 --speed-time 60 "
            "--output '/tmp/O'\\''Neil/Tovrin_Update_Setup.exe' --url 'https://u.example/a'\\''b'\n");
  // A 5 s timeout replaces both values.
  EXPECT_EQ(sh_download_script("https://u.example/i", "/tmp/i", std::chrono::seconds(5)),
            "exec curl -q --fail --silent --show-error --location --proto '=http,https' --proto-redir '=http,https' "
            "--tlsv1.2 --globoff --connect-timeout 5 --speed-limit 1 --speed-time 5 --output '/tmp/i' "
            "--url 'https://u.example/i'\n");
}

TEST(ShScripts, InstallScriptQuotesEveryValueAndWritesNumbersAsDecimal) {
  const InstallScriptValues values{
      31337, "/tmp/O'Neil/Tovrin_Update_Setup.exe", "/opt/it's", "/opt/it's/tovrin", "tovrin", 1001};
  const std::string script = sh_install_script(values);
  // The pid and uid appear as plain decimal numbers, unquoted. The program name is compared as a
  // quoted literal against both the executable's file name and the command name.
  EXPECT_NE(script.find("running 31337;"), std::string::npos) << script;
  EXPECT_NE(script.find("[ \"$owner\" = 1001 ]"), std::string::npos) << script;
  EXPECT_NE(script.find("[ \"${target##*/}\" = 'tovrin' ]"), std::string::npos) << script;
  EXPECT_NE(script.find("[ \"$command\" = 'tovrin' ]"), std::string::npos) << script;
  // A 20-byte name shows the cut.
  const InstallScriptValues long_name{1, "/i", "/d", "/d/e", "a-program-name-of-21", 0};
  // The command-name test uses only the first 15 bytes, "a-program-name-", since that is all the
  // kernel keeps.
  EXPECT_NE(sh_install_script(long_name).find("[ \"$command\" = 'a-program-name-' ]"), std::string::npos)
      << "the kernel's 15-byte command name";
  // The installer line runs the quoted path with /S and with "/_?=" joined to the folder as one
  // quoted word.
  EXPECT_NE(script.find("\n'/tmp/O'\\''Neil/Tovrin_Update_Setup.exe' /S '/_?=/opt/it'\\''s'\n"), std::string::npos)
      << script;
  // exec replaces the script with the program, and only if the executable still exists.
  EXPECT_NE(script.find("if [ -e '/opt/it'\\''s/tovrin' ]; then exec '/opt/it'\\''s/tovrin'; fi\n"), std::string::npos)
      << script;
}

}  // namespace
}  // namespace tovrin::updater
