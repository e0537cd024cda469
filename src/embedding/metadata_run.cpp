#include "embedding/metadata_run.hpp"

#include "embedding/asset_paths.hpp"
#include "platform/unicode_text.hpp"
#include "embedding/vector_patch.hpp"
#include "embedding/xmp_packet.hpp"
#include "platform/file_turns.hpp"
#include "platform/process.hpp"
#include "platform/program_paths.hpp"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <string_view>
#include <system_error>

namespace tovrin::commands {
namespace {

namespace fs = std::filesystem;

// Console lines go out whole and at once, so they interleave cleanly with ExifTool's own
// output and survive a crash later in the run.
void print_line(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

bool has_parent(const fs::path& folder) { return folder.has_relative_path(); }

std::string canonical_or_as_tried(const std::string& candidate) {
  std::error_code error;
  const auto canonical = fs::canonical(candidate, error);
  return error ? candidate : canonical.string();
}

// A bare name would be looked up on the search path when started, not in the current folder.
std::string program_to_start(const ExifToolLocation& location) {
  if (location.on_search_path || location.program.find('/') != std::string::npos) return location.program;
  return "./" + location.program;
}

// True when some count in front of `phrase` in ExifTool's summary is not zero. "0 image files
// updated" is what ExifTool prints when it wrote nothing (an immutable file, a full disk, a
// clash on its temporary file), so the phrase alone is no sign of success.
bool reports_files(std::string_view out, std::string_view phrase) {
  for (std::size_t at = out.find(phrase); at != std::string_view::npos; at = out.find(phrase, at + 1)) {
    std::size_t end = at;
    while (end > 0 && out[end - 1] == ' ') --end;
    std::size_t begin = end;
    while (begin > 0 && out[begin - 1] >= '0' && out[begin - 1] <= '9') --begin;
    if (out.substr(begin, end - begin).find_first_not_of('0') != std::string_view::npos) return true;
  }
  return false;
}

bool exiftool_reported_success(const platform::FinishedProgram& finished) {
  if (finished.exit_code == 0) return true;
  const std::string out = text::lossy_utf8(finished.standard_output);
  return reports_files(out, "image files updated") || reports_files(out, "image files created");
}

// True when the file is done; false when it should go on to the appended packet.
// `path` is the file as listed, for the console lines; `real_path` the file ExifTool writes.
bool run_exiftool(const ExifToolLocation& exiftool, const std::string& path, const std::string& real_path,
                  const std::string& title, const std::string& description, const std::vector<std::string>& keywords) {
  const auto finished = platform::run_program_collecting_output(
      program_to_start(exiftool), exiftool_arguments(real_path, title, description, keywords));
  if (!finished) {
    print_line("[EXIFTOOL EXEC FAILED] Could not run exiftool for " + path + ": " + finished.error());
    return false;
  }
  if (exiftool_reported_success(*finished)) {
    print_line("[EXIFTOOL SUCCESS]: Clean metadata written to " + path);
    return true;
  }
  print_line("[EXIFTOOL WARN/ERROR] Code " + describe_exit_code(finished->exit_code) + " for " + path + ":");
  print_line("STDOUT: " + text::lossy_utf8(finished->standard_output));
  print_line("STDERR: " + text::lossy_utf8(finished->standard_error));
  return false;
}

// A NUL cannot travel in a program's argument: ExifTool would get the value cut off at it, while
// the patch and the packet would store it. Every writer gets the value without its NULs, so all
// of them hold the same text and none loses what follows a NUL.
std::string without_nul(std::string_view value) {
  std::string kept;
  kept.reserve(value.size());
  for (const char c : value)
    if (c != '\0') kept += c;
  return kept;
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// The regular file that a listed path stands for, with every link resolved once, so that the
// patch, ExifTool and the packet all write that one file (ExifTool would replace a link by a
// regular file while the patch wrote the link's target). None when the path is skipped like a
// missing one: it names nothing, or a folder (ExifTool would rewrite every image inside it), a
// pipe or a device. An error text when its name stands for several files.
std::expected<std::optional<std::string>, std::string> file_to_write(const std::string& path) {
  const auto found = find_by_page_name(path);
  if (!found) {
    if (found.error() == NameLookupFailure::ambiguous)
      return std::unexpected("Failed to write metadata to " + path + ": " + std::string(AMBIGUOUS_NAME_TEXT));
    return std::optional<std::string>();
  }
  char resolved[PATH_MAX];
  if (::realpath(found->c_str(), resolved) == nullptr || !is_regular_file(resolved)) return std::optional<std::string>();
  return std::optional<std::string>(resolved);
}

}  // namespace

std::vector<std::string> exiftool_candidates(const std::optional<fs::path>& executable_folder) {
  const std::string program = exiftool_program_name;
  const std::string bin = "bin/" + program;
  const std::string resources_bin = "resources/bin/" + program;
  const std::string resources = "resources/" + program;
  // The native project folder is the source tree's root, so its bin/ is the plain one.
  const std::string project_bin = bin;

  std::vector<std::string> candidates{project_bin, bin, resources_bin, resources, program};
  if (!executable_folder) return candidates;

  const fs::path& e = *executable_folder;
  for (const auto& relative : {resources_bin, resources, bin, program}) candidates.push_back(join_path(e.string(), relative));
  if (!has_parent(e)) return candidates;
  const fs::path p1 = e.parent_path();
  for (const auto& relative : {resources_bin, project_bin, bin}) candidates.push_back(join_path(p1.string(), relative));
  if (!has_parent(p1)) return candidates;
  const fs::path p2 = p1.parent_path();
  for (const auto& relative : {resources_bin, project_bin, bin}) candidates.push_back(join_path(p2.string(), relative));
  return candidates;
}

std::optional<ExifToolLocation> find_exiftool(const std::optional<fs::path>& executable_folder) {
  for (const auto& candidate : exiftool_candidates(executable_folder)) {
    // A candidate that another user could have put there, or could replace, is never run.
    if (!file_system_reports_on(candidate) || !platform::only_owner_or_root_can_change(candidate)) continue;
    print_line("[EXIFTOOL FOUND]: " + canonical_or_as_tried(candidate));
    return ExifToolLocation{candidate, false};
  }
  // Whatever the probe answers, a program that starts at all is taken.
  if (platform::run_program_collecting_output(exiftool_program_name, {"-ver"}))
    return ExifToolLocation{exiftool_program_name, true};
  return std::nullopt;
}

std::optional<ExifToolLocation> find_exiftool() { return find_exiftool(platform::current_executable_folder()); }

std::string join_keywords(const std::vector<std::string>& keywords) {
  std::string joined;
  for (size_t i = 0; i < keywords.size(); ++i) {
    if (i > 0) joined += ", ";
    joined += keywords[i];
  }
  return joined;
}

std::vector<std::string> exiftool_arguments(const std::string& path, const std::string& title,
                                            const std::string& description,
                                            const std::vector<std::string>& keywords) {
  const std::string joined = join_keywords(keywords);
  std::vector<std::string> arguments{
      "-overwrite_original",
      "-Title=" + title,
      "-Description=" + description,
      "-Subject=" + joined,
      "-XPTitle=" + title,
      "-XPSubject=" + description,
      "-XPComment=" + description,
      "-XPKeywords=" + joined,
      "-ObjectName=" + title,
      "-Caption-Abstract=" + description,
      "-EXIF:ImageDescription=" + description,
  };
  for (const auto& keyword : keywords) arguments.push_back("-Keywords=" + keyword);
  arguments.insert(arguments.end(), {"-m", "-charset", "iptc=UTF8", "-IPTC:CodedCharacterSet=UTF8", "--", path});
  return arguments;
}

std::string describe_exit_code(const std::optional<int>& exit_code) {
  return exit_code ? "Some(" + std::to_string(*exit_code) + ")" : "None";
}

std::expected<void, std::string> embed_metadata_in_files(const std::optional<ExifToolLocation>& exiftool,
                                                         const std::vector<std::string>& file_paths,
                                                         const std::string& typed_title,
                                                         const std::string& typed_description,
                                                         const std::vector<std::string>& typed_keywords,
                                                         std::stop_token closing) {
  const std::string title = without_nul(typed_title);
  const std::string description = without_nul(typed_description);
  std::vector<std::string> keywords;
  keywords.reserve(typed_keywords.size());
  for (const auto& keyword : typed_keywords) keywords.push_back(without_nul(keyword));

  // The first EPS or SVG file that took neither the patch nor ExifTool's write: the run goes on
  // with the group's other files and then answers the patch's text, naming that file.
  std::optional<std::string> unwritten_vector;

  for (const auto& path : file_paths) {
    if (closing.stop_requested()) break;
    const auto file = file_to_write(path);
    if (!file) return std::unexpected(file.error());
    if (!*file) continue;
    const std::string& real_path = **file;
    // A second call on the same file waits here until the first is done with it.
    const platform::FileTurn turn = platform::wait_for_turn_on_file(real_path);
    if (closing.stop_requested()) break;        // closed while another call had the file
    if (!is_regular_file(real_path)) continue;  // gone, or replaced, while waiting
    const std::string extension = lower_case_extension(path);

    const bool vector = extension == "eps" || extension == "svg";
    std::expected<void, std::string> patched;
    if (vector) patched = patch_vector_metadata(real_path, path, title, description, keywords);

    if (exiftool) {
      if (extension == "ai") continue;
      if (run_exiftool(*exiftool, path, real_path, title, description, keywords)) continue;
    }

    if (extension == "jpg" || extension == "jpeg" || extension == "png" || extension == "webp") {
      if (auto appended = append_xmp_packet(real_path, path, title, description, keywords); !appended)
        return std::unexpected(appended.error());
    } else if (vector && !patched && !unwritten_vector) {
      unwritten_vector = patched.error();
    }
  }
  if (unwritten_vector) return std::unexpected(*unwritten_vector);
  return {};
}

std::expected<void, std::string> embed_metadata_in_files(const std::vector<std::string>& file_paths,
                                                         const std::string& title, const std::string& description,
                                                         const std::vector<std::string>& keywords,
                                                         std::stop_token closing) {
  if (closing.stop_requested()) return {};
  return embed_metadata_in_files(find_exiftool(), file_paths, title, description, keywords, std::move(closing));
}

}  // namespace tovrin::commands
