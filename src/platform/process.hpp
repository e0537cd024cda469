#pragma once
// Starting an outside program, and waiting for it with its output collected. The program gets
// one argv element per argument and is never run through a shell, so no argument can be read
// as shell syntax. On this platform no console window is ever created for a child, so the
// "hidden" start of the metadata runs and the plain start of the version probe are the same.
// The child is started without copying this process (a fork of the application would copy
// the page tables of some hundred MiB for every file written).
//
// A child that does not lead a session of its own dies with the thread that started it: it is
// killed (SIGKILL) when that thread ends, and so whenever this program ends, also when it is
// killed and no code of its own runs. Such a child is therefore started on the thread that
// waits for it. Only a child in a session of its own outlives the program.

#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tovrin::platform {

struct FinishedProgram {
  // The exit code, or none when the program was ended by a signal and so has none.
  std::optional<int> exit_code;
  std::string standard_output;  // raw bytes as the program wrote them
  std::string standard_error;
};

// Starts `program` (a path, or a bare name looked up on the search path) with `arguments`, in
// this process's current folder and environment, with no input, and waits for it to end while
// collecting both output streams. Fails with the system's text when the program cannot be
// started at all.
std::expected<FinishedProgram, std::string> run_program_collecting_output(const std::string& program,
                                                                          const std::vector<std::string>& arguments);

// Starts `program` (a path, or a bare name looked up on the search path) with `arguments`, with
// no input and this process's output streams, and does not wait for it. With `own_session` the
// child leads a session of its own, so it outlives this program and a signal to this program's
// group does not reach it. The answer is the child's process id; the error is the system's text
// when it could not be started.
std::expected<long, std::string> start_program(const std::string& program, const std::vector<std::string>& arguments,
                                               bool own_session);

// Waits for a child that start_program started. The answer is its exit code, or none when it was
// ended by a signal; the error is the system's text when it cannot be waited for.
std::expected<std::optional<int>, std::string> wait_for_program(long process_id);

// The same wait, for a child that must not outlive a stop of `ending`: once `ending` is stopped
// (also before the wait begins), the child is killed and the wait goes on until it is gone. A
// child killed so has no exit code.
std::expected<std::optional<int>, std::string> wait_for_program(long process_id, std::stop_token ending);

}  // namespace tovrin::platform
