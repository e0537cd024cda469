#pragma once
// The task runtime of the asynchronous commands: a GLib thread pool for the blocking work and
// the default main context (the event loop of the window) for the answers.

#include <glib.h>

#include <stop_token>

#include "shell/command_registry.hpp"

namespace tovrin {

class GlibTaskRuntime final : public TaskRuntime {
 public:
  // `event_loop` is the main context whose thread receives the answers (the default one when null).
  explicit GlibTaskRuntime(GMainContext* event_loop = nullptr);
  // The program is closing: stops closing(), then waits for the jobs still running, which end
  // at once or after the file they are writing. Answers not yet delivered are dropped.
  ~GlibTaskRuntime() override;
  GlibTaskRuntime(const GlibTaskRuntime&) = delete;
  GlibTaskRuntime& operator=(const GlibTaskRuntime&) = delete;

  void spawn_blocking(std::function<void()> job) override;
  void post_to_event_loop(std::function<void()> answer) override;
  std::stop_token closing() const override { return closing_.get_token(); }

 private:
  std::stop_source closing_;
  GThreadPool* pool_ = nullptr;
  GMainContext* event_loop_ = nullptr;
};

}  // namespace tovrin
