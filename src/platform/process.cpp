#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>

#include "platform/file_reader.hpp"
#include "platform/system_error.hpp"

extern char** environ;

namespace tovrin::platform {
namespace {

struct Pipe {
  FileDescriptor read_end, write_end;
};

std::expected<Pipe, int> make_pipe() {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
  return Pipe{FileDescriptor(ends[0]), FileDescriptor(ends[1])};
}

// Everything the child needs, made before it exists: between the clone and the exec it shares
// this process's memory and may only make system calls (no allocation, no locks).
struct ChildPlan {
  std::vector<std::string> candidates;  // the files to try in turn, as the search path gives them
  std::vector<char*> argv;
  char** environment = nullptr;
  int out_fd = -1;  // -1: this process's own stream
  int err_fd = -1;
  bool own_session = false;
  pid_t parent = 0;
  std::vector<const char*> candidate_names;
  std::atomic<int> error = 0;  // the errno that kept the child from starting
};

// The files a name stands for: a name with a slash is the file itself; a bare name is looked
// up in each folder of the search path (an empty entry is the current folder), as execvp does.
std::vector<std::string> program_candidates(const std::string& program) {
  if (program.find('/') != std::string::npos || program.empty()) return {program};
  const char* search = std::getenv("PATH");
  const std::string path = search ? search : "/bin:/usr/bin";
  std::vector<std::string> candidates;
  for (std::size_t start = 0;;) {
    const std::size_t colon = path.find(':', start);
    const std::string folder = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    candidates.push_back(folder.empty() ? program : folder + "/" + program);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return candidates;
}

[[noreturn]] void give_up(ChildPlan& plan, int error) {
  plan.error.store(error, std::memory_order_relaxed);
  ::_exit(127);
}

// The child between clone and exec. Every signal gets its default action first: the handlers
// of this process live in the memory the child still shares. A child that is not to lead a
// session of its own is killed when the thread that started it ends, and so when this program
// ends in any way, a kill included; it checks that its parent did not end before it asked.
// Its input is /dev/null, its output and error the pipes when given, and it keeps no other
// descriptor. Only then are signals let in again, as exec leaves them.
int child_main(void* data) {
  auto& plan = *static_cast<ChildPlan*>(data);
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (signal_number != SIGKILL && signal_number != SIGSTOP) ::sigaction(signal_number, &default_action, nullptr);
  }
  if (plan.own_session) {
    if (::setsid() < 0) give_up(plan, errno);
  } else {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) give_up(plan, errno);
    if (::getppid() != plan.parent) ::_exit(127);
  }
  const int input = ::open("/dev/null", O_RDONLY);
  if (input < 0) give_up(plan, errno);
  if (input != STDIN_FILENO) {
    if (::dup2(input, STDIN_FILENO) < 0) give_up(plan, errno);
    ::close(input);
  }
  if (plan.out_fd >= 0 && ::dup2(plan.out_fd, STDOUT_FILENO) < 0) give_up(plan, errno);
  if (plan.err_fd >= 0 && ::dup2(plan.err_fd, STDERR_FILENO) < 0) give_up(plan, errno);
  if (::close_range(STDERR_FILENO + 1, ~0U, 0) != 0) {
    for (int fd = STDERR_FILENO + 1; fd < 65536; ++fd) ::close(fd);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // As execvp: a folder that has no such file, or is no folder, is passed over; a file that may
  // not be run is remembered; any other failure ends the search.
  bool refused = false;
  int error = ENOENT;
  for (const char* candidate : plan.candidate_names) {
    ::execve(candidate, plan.argv.data(), plan.environment);
    error = errno;
    if (error == EACCES) {
      refused = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV && error != ETIMEDOUT) {
      give_up(plan, error);
    }
  }
  give_up(plan, refused ? EACCES : error);
}

// Starts the child without copying this process: it shares the memory, and this thread waits,
// until the exec (as vfork and posix_spawn do), on a stack of its own. Every signal stays
// blocked on this thread meanwhile, so none reaches the child before it has reset its handlers.
// The answer is the child, or the errno that kept it from starting.
std::expected<pid_t, int> spawn(const std::string& program, const std::vector<std::string>& arguments,
                                const Pipe* out, const Pipe* err, bool own_session) {
  ChildPlan plan;
  plan.candidates = program_candidates(program);
  for (const auto& candidate : plan.candidates) plan.candidate_names.push_back(candidate.c_str());
  plan.argv.reserve(arguments.size() + 2);
  plan.argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& argument : arguments) plan.argv.push_back(const_cast<char*>(argument.c_str()));
  plan.argv.push_back(nullptr);
  plan.environment = environ;
  plan.out_fd = out ? out->write_end.get() : -1;
  plan.err_fd = err ? err->write_end.get() : -1;
  plan.own_session = own_session;
  plan.parent = ::getpid();

  constexpr std::size_t kChildStack = 256 * 1024;
  void* stack = ::mmap(nullptr, kChildStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED) return std::unexpected(errno);
  sigset_t all, before;
  sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  const pid_t child =
      ::clone(child_main, static_cast<char*>(stack) + kChildStack, CLONE_VM | CLONE_VFORK | SIGCHLD, &plan);
  const int clone_error = errno;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::munmap(stack, kChildStack);
  if (child < 0) return std::unexpected(clone_error);
  if (const int error = plan.error.load(std::memory_order_relaxed); error != 0) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return std::unexpected(error);
  }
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
  const auto child = spawn(program, arguments, &*out, &*err, false);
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
  const auto child = spawn(program, arguments, nullptr, nullptr, own_session);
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
