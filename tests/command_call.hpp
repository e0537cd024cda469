#pragma once
// Calls commands through the registry as the page does: a reply that records what it is told,
// and a task runtime that holds jobs and answers until the test runs them, so "after dispatch
// returned" is observable.

#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/command_registry.hpp"

namespace tovrin::testing_support {

struct RecordingReply : CallReply {
  std::optional<std::string> resolved, rejected;
  int answers = 0;
  void resolve(std::string text) override { resolved = std::move(text), ++answers; }
  void reject(std::string text) override { rejected = std::move(text), ++answers; }
};

struct ManualRuntime : TaskRuntime {
  std::deque<std::function<void()>> jobs, answers;
  std::stop_source closing_source;  // a test stops it to close the program
  void spawn_blocking(std::function<void()> job) override { jobs.push_back(std::move(job)); }
  void post_to_event_loop(std::function<void()> answer) override { answers.push_back(std::move(answer)); }
  std::stop_token closing() const override { return closing_source.get_token(); }
  void run_all() {
    while (!jobs.empty() || !answers.empty()) {
      while (!jobs.empty()) {
        auto job = std::move(jobs.front());
        jobs.pop_front();
        job();
      }
      while (!answers.empty()) {
        auto answer = std::move(answers.front());
        answers.pop_front();
        answer();
      }
    }
  }
};

// The answer of one call run to its end: the JSON text it resolved with, or the text it was
// rejected with. A name outside the table, or a call left unanswered, gives a text saying so.
inline std::expected<std::string, std::string> call_command(const std::string& name, nlohmann::json args,
                                                            HostWindow* window = nullptr) {
  ManualRuntime runtime;
  auto reply = std::make_shared<RecordingReply>();
  if (!dispatch_command(CommandCall{name, std::move(args), window, reply}, runtime))
    return std::unexpected(unknown_command_text(name));
  runtime.run_all();
  if (reply->resolved) return *reply->resolved;
  if (reply->rejected) return std::unexpected(*reply->rejected);
  return std::unexpected(std::string("the call was not answered"));
}

}  // namespace tovrin::testing_support
