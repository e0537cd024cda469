// The GLib task runtime as the program ends: jobs run off the calling thread, answers come back
// through the event loop's context, and its end stops closing() and then waits for the jobs
// still running, those that give up at the stop and those that finish their work first.

#include "shell/gtk/glib_runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

namespace tovrin {
namespace {

using namespace std::chrono_literals;

// Runs one iteration of `context` at a time until `done` holds or 30 s have passed.
bool iterate_until(GMainContext* context, const std::function<bool()>& done) {
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!done() && std::chrono::steady_clock::now() < end) g_main_context_iteration(context, FALSE);
  return done();
}

TEST(GlibTaskRuntime, RunsJobsOffTheCallingThreadAndAnswersOnTheLoop) {
  GMainContext* loop = g_main_context_new();
  std::thread::id job_thread, answer_thread;
  std::atomic<bool> answered = false;
  {
    GlibTaskRuntime runtime(loop);
    runtime.spawn_blocking([&] {
      job_thread = std::this_thread::get_id();
      runtime.post_to_event_loop([&] {
        answer_thread = std::this_thread::get_id();
        answered = true;
      });
    });
    EXPECT_TRUE(iterate_until(loop, [&] { return answered.load(); }));
    EXPECT_FALSE(runtime.closing().stop_requested());
  }
  EXPECT_NE(job_thread, std::this_thread::get_id());
  EXPECT_EQ(answer_thread, std::this_thread::get_id());
  g_main_context_unref(loop);
}

TEST(GlibTaskRuntime, ItsEndStopsClosingAndWaitsForEveryJob) {
  GMainContext* loop = g_main_context_new();
  std::atomic<bool> download_told = false, write_finished = false;
  std::promise<void> download_started, write_started;
  auto runtime = std::make_unique<GlibTaskRuntime>(loop);
  // A download: waits for its server (here: for ever, bounded at 30 s) unless told to stop.
  runtime->spawn_blocking([&, closing = runtime->closing()] {
    download_started.set_value();
    std::mutex lock;
    std::condition_variable_any never_answered;
    std::unique_lock guard(lock);
    never_answered.wait_for(guard, closing, 30s, [] { return false; });
    download_told = closing.stop_requested();
  });
  // A file being written: takes no notice of the stop and finishes.
  runtime->spawn_blocking([&] {
    write_started.set_value();
    std::this_thread::sleep_for(300ms);
    write_finished = true;
  });
  download_started.get_future().wait();
  write_started.get_future().wait();
  runtime.reset();
  EXPECT_TRUE(download_told) << "the job ran out its time: closing() was never stopped";
  EXPECT_TRUE(write_finished) << "the runtime ended before its job";
  g_main_context_unref(loop);
}

}  // namespace
}  // namespace tovrin
