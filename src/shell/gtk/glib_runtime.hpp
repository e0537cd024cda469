#pragma once
// The task runtime of the asynchronous commands: a GLib thread pool for the blocking work and
// the default main context (the event loop of the window) for the answers.

#include <glib.h>

#include "shell/command_registry.hpp"

namespace tovrin {

class GlibTaskRuntime final : public TaskRuntime {
 public:
  // `event_loop` is the main context whose thread receives the answers (the default one when null).
  explicit GlibTaskRuntime(GMainContext* event_loop = nullptr);
  ~GlibTaskRuntime() override;
  GlibTaskRuntime(const GlibTaskRuntime&) = delete;
  GlibTaskRuntime& operator=(const GlibTaskRuntime&) = delete;

  void spawn_blocking(std::function<void()> job) override;
  void post_to_event_loop(std::function<void()> answer) override;

 private:
  GThreadPool* pool_ = nullptr;
  GMainContext* event_loop_ = nullptr;
};

}  // namespace tovrin
