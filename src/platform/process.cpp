#include "platform/process.hpp"

#include <gio/gio.h>

#include <cerrno>
#include <memory>
#include <system_error>

namespace tovrin::platform {
namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string bytes_to_string(GBytes* bytes) {
  if (bytes == nullptr) return {};
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data == nullptr ? std::string() : std::string(data, size);
}

std::string take_message(GError* raw) {
  std::unique_ptr<GError, GErrorFree> error(raw);
  return error ? std::string(error->message) : std::string("unknown error");
}

// The errno behind a start failure that GLib reports as one of its spawn codes, or 0.
int spawn_error_number(const GError* error) {
  if (error == nullptr || error->domain != G_SPAWN_ERROR) return 0;
  switch (error->code) {
    case G_SPAWN_ERROR_ACCES: return EACCES;
    case G_SPAWN_ERROR_PERM: return EPERM;
    case G_SPAWN_ERROR_TOO_BIG: return E2BIG;
    case G_SPAWN_ERROR_NOEXEC: return ENOEXEC;
    case G_SPAWN_ERROR_NAMETOOLONG: return ENAMETOOLONG;
    case G_SPAWN_ERROR_NOENT: return ENOENT;
    case G_SPAWN_ERROR_NOMEM: return ENOMEM;
    case G_SPAWN_ERROR_NOTDIR: return ENOTDIR;
    case G_SPAWN_ERROR_LOOP: return ELOOP;
    case G_SPAWN_ERROR_TXTBUSY: return ETXTBSY;
    case G_SPAWN_ERROR_IO: return EIO;
    case G_SPAWN_ERROR_NFILE: return ENFILE;
    case G_SPAWN_ERROR_MFILE: return EMFILE;
    case G_SPAWN_ERROR_INVAL: return EINVAL;
    case G_SPAWN_ERROR_ISDIR: return EISDIR;
    case G_SPAWN_ERROR_LIBBAD: return ELIBBAD;
    default: return 0;
  }
}

// GLib wraps the reason into a sentence of its own ("Failed to execute child process …
// (Permission denied)"); the caller reports the system's text alone. Failures GLib names no
// system reason for keep its sentence.
std::string start_failure_text(GError* raw) {
  if (const int error_number = spawn_error_number(raw); error_number != 0) {
    g_clear_error(&raw);
    return std::generic_category().message(error_number);
  }
  return take_message(raw);
}

}  // namespace

std::expected<FinishedProgram, std::string> run_program_collecting_output(const std::string& program,
                                                                          const std::vector<std::string>& arguments) {
  std::vector<const gchar*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(program.c_str());
  for (const auto& argument : arguments) argv.push_back(argument.c_str());
  argv.push_back(nullptr);

  // Without a STDIN flag GSubprocess connects the child's input to /dev/null.
  GError* error = nullptr;
  std::unique_ptr<GSubprocess, GObjectUnref> child(g_subprocess_newv(
      argv.data(), static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE),
      &error));
  if (!child) return std::unexpected(start_failure_text(error));

  GBytes* out_raw = nullptr;
  GBytes* err_raw = nullptr;
  const bool collected = g_subprocess_communicate(child.get(), nullptr, nullptr, &out_raw, &err_raw, &error);
  std::unique_ptr<GBytes, GBytesUnref> out(out_raw), err(err_raw);
  if (!collected) {
    // The pipes broke while the child ran; it was started, so wait for it before answering.
    g_subprocess_wait(child.get(), nullptr, nullptr);
    g_clear_error(&error);
  }

  FinishedProgram finished;
  if (g_subprocess_get_if_exited(child.get())) finished.exit_code = g_subprocess_get_exit_status(child.get());
  finished.standard_output = bytes_to_string(out.get());
  finished.standard_error = bytes_to_string(err.get());
  return finished;
}

}  // namespace tovrin::platform
