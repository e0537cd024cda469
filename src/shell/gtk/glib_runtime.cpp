#include "shell/gtk/glib_runtime.hpp"

#include <cstdio>
#include <cstdlib>

namespace tovrin {
namespace {

using Job = std::function<void()>;

void run_job(gpointer data, gpointer) {
  auto* job = static_cast<Job*>(data);
  (*job)();
  delete job;
}

gboolean run_answer(gpointer data) {
  (*static_cast<Job*>(data))();
  return G_SOURCE_REMOVE;
}

void drop_answer(gpointer data) { delete static_cast<Job*>(data); }

}  // namespace

GlibTaskRuntime::GlibTaskRuntime(GMainContext* event_loop)
    : event_loop_(event_loop ? g_main_context_ref(event_loop) : g_main_context_ref(g_main_context_default())) {
  // Up to 64 jobs at once: each long command gets a thread of its own, as calls may overlap.
  GError* error = nullptr;
  pool_ = g_thread_pool_new(run_job, nullptr, 64, FALSE, &error);
  if (!pool_) {
    std::fprintf(stderr, "failed to create the task pool: %s\n", error ? error->message : "unknown error");
    std::exit(101);
  }
}

GlibTaskRuntime::~GlibTaskRuntime() {
  closing_.request_stop();
  g_thread_pool_free(pool_, FALSE, TRUE);
  g_main_context_unref(event_loop_);
}

void GlibTaskRuntime::spawn_blocking(std::function<void()> job) {
  g_thread_pool_push(pool_, new Job(std::move(job)), nullptr);
}

void GlibTaskRuntime::post_to_event_loop(std::function<void()> answer) {
  // Always queued, never run in place: only the loop's own thread may touch the web view, even
  // when the loop has stopped and nobody owns its context.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_answer, new Job(std::move(answer)), drop_answer);
  g_source_attach(source, event_loop_);
  g_source_unref(source);
}

}  // namespace tovrin
