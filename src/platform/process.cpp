#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include "platform/file_reader.hpp"
#include "platform/system_error.hpp"

extern char** environ;

namespace tovrin::platform {
namespace {

// One of posix_spawn's own objects, destroyed on every way out. `error()` is the answer of its
// initialisation (0: ready).
template <class Object, int (*Init)(Object*), int (*Destroy)(Object*)>
class SpawnObject {
 public:
  SpawnObject() : error_(Init(&object_)) {}
  ~SpawnObject() {
    if (error_ == 0) Destroy(&object_);
  }
  SpawnObject(const SpawnObject&) = delete;
  SpawnObject& operator=(const SpawnObject&) = delete;
  int error() const { return error_; }
  Object* get() { return &object_; }

 private:
  Object object_;
  int error_;
};

using SpawnActions =
    SpawnObject<posix_spawn_file_actions_t, posix_spawn_file_actions_init, posix_spawn_file_actions_destroy>;
using SpawnAttributes = SpawnObject<posix_spawnattr_t, posix_spawnattr_init, posix_spawnattr_destroy>;

struct Pipe {
  FileDescriptor read_end, write_end;
};

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// The child's input is /dev/null; its output and error go to the pipes `out` and `err` when
// given, else they are this process's. It gets no other descriptor of this process; its signal mask is empty
// and every signal has its default action, whatever the starting thread had.
int prepare(SpawnActions& actions, SpawnAttributes& attributes, const Pipe* out, const Pipe* err, bool own_session) {
  if (actions.error() != 0) return actions.error();
  if (attributes.error() != 0) return attributes.error();
  int error = posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (error == 0 && out != nullptr)
    error = posix_spawn_file_actions_adddup2(actions.get(), out->write_end.get(), STDOUT_FILENO);
  if (error == 0 && err != nullptr)
    error = posix_spawn_file_actions_adddup2(actions.get(), err->write_end.get(), STDERR_FILENO);
  if (error == 0) error = posix_spawn_file_actions_addclosefrom_np(actions.get(), STDERR_FILENO + 1);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  if (error == 0) error = posix_spawnattr_setsigmask(attributes.get(), &none);
  if (error == 0) error = posix_spawnattr_setsigdefault(attributes.get(), &all);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if (own_session) flags |= POSIX_SPAWN_SETSID;
  if (error == 0) error = posix_spawnattr_setflags(attributes.get(), flags);
  return error;
}

std::vector<char*> argument_vector(const std::string& program, const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// posix_spawnp starts the child without copying this process (it shares the memory until the
// exec), and looks a bare name up on the search path; the system's error number comes back when
// the program cannot be started.
std::expected<pid_t, int> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                SpawnActions& actions, SpawnAttributes& attributes) {
  auto argv = argument_vector(program, arguments);
  pid_t child = 0;
  if (const int error = ::posix_spawnp(&child, program.c_str(), actions.get(), attributes.get(), argv.data(), environ);
      error != 0)
    return std::unexpected(error);
  return child;
}

// The child's exit code, or none when a signal ended it; the error number when it cannot be
// waited for (not ours any more).
std::expected<std::optional<int>, int> reap(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  if (WIFEXITED(status)) return std::optional<int>(WEXITSTATUS(status));
  return std::optional<int>();
}

// Reads both streams as the child writes them (a child blocked on one full pipe while this
// process waits on the other would never end) until both are closed.
void collect(int out_fd, int err_fd, std::string& out, std::string& err) {
  std::array<pollfd, 2> streams{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
  std::string* sinks[] = {&out, &err};
  int open_streams = 2;
  std::byte buffer[65536];
  while (open_streams > 0) {
    if (::poll(streams.data(), streams.size(), -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    for (std::size_t i = 0; i < streams.size(); ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      const auto got = read_once(streams[i].fd, buffer);
      if (got && *got > 0) {
        sinks[i]->append(reinterpret_cast<const char*>(buffer), *got);
        continue;
      }
      streams[i].fd = -1;  // closed, or broken: what came so far is all there is
      --open_streams;
    }
  }
}

}  // namespace

std::expected<FinishedProgram, std::string> run_program_collecting_output(const std::string& program,
                                                                          const std::vector<std::string>& arguments) {
  auto out = make_pipe();
  if (!out) return std::unexpected(system_error_text(out.error()));
  auto err = make_pipe();
  if (!err) return std::unexpected(system_error_text(err.error()));
  SpawnActions actions;
  SpawnAttributes attributes;
  if (const int error = prepare(actions, attributes, &*out, &*err, false); error != 0)
    return std::unexpected(system_error_text(error));
  const auto child = spawn(program, arguments, actions, attributes);
  if (!child) return std::unexpected(system_error_text(child.error()));
  out->write_end.close();
  err->write_end.close();

  FinishedProgram finished;
  collect(out->read_end.get(), err->read_end.get(), finished.standard_output, finished.standard_error);
  // A child that is not ours to wait for any more has no exit code known.
  if (const auto ended = reap(*child)) finished.exit_code = *ended;
  return finished;
}

std::expected<long, std::string> start_program(const std::string& program, const std::vector<std::string>& arguments,
                                               bool own_session) {
  SpawnActions actions;
  SpawnAttributes attributes;
  if (const int error = prepare(actions, attributes, nullptr, nullptr, own_session); error != 0)
    return std::unexpected(system_error_text(error));
  const auto child = spawn(program, arguments, actions, attributes);
  if (!child) return std::unexpected(system_error_text(child.error()));
  return static_cast<long>(*child);
}

std::expected<std::optional<int>, std::string> wait_for_program(long process_id) {
  const auto ended = reap(static_cast<pid_t>(process_id));
  if (!ended) return std::unexpected(system_error_text(ended.error()));
  return *ended;
}

std::expected<std::optional<int>, std::string> wait_for_program(long process_id, std::stop_token ending) {
  const auto child = static_cast<pid_t>(process_id);
  // 0 and negative ids name groups of processes to kill, never one child.
  if (child <= 0) return std::unexpected(system_error_text(EINVAL));
  {
    // The kill may come from another thread at any moment until the callback is gone, so the
    // child is waited for without being reaped: until then its id cannot pass to another process.
    const std::stop_callback end_child(ending, [child] { ::kill(child, SIGKILL); });
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
      if (errno != EINTR) return std::unexpected(system_error_text(errno));
    }
  }
  return wait_for_program(process_id);
}

}  // namespace tovrin::platform
