// Program entry: builds the application context on a thread of its own, then the host window
// with the asset scheme's opener (the catalogue's previews and the cache they are kept in), and
// runs the event loop until the window is gone.

#include <pthread.h>
#include <exception>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "catalogue/preview.hpp"
#include "shell/app_context.hpp"
#include "shell/asset_scheme.hpp"
#include "shell/embedded_files.hpp"
#include "shell/host.hpp"

namespace tovrin {
namespace {

constexpr size_t kContextThreadStack = 8 * 1024 * 1024;

[[noreturn]] void fatal(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::exit(101);
}

struct ContextJob {
  std::optional<std::expected<AppContext, std::string>> result;
};

void* build_context_thread(void* arg) {
  pthread_setname_np(pthread_self(), "tovrin-context");
  auto* job = static_cast<ContextJob*>(arg);
  // Running out of memory (or any other throw) while building is a failure like any other:
  // reported, then exit code 101, never an abort.
  try {
    job->result = load_app_context(EmbeddedFileTable(embedded_front_end_entries()));
  } catch (const std::exception& e) {
    job->result = std::unexpected(std::string(e.what()));
  } catch (...) {
    job->result = std::unexpected(std::string("unknown failure"));
  }
  return nullptr;
}

AppContext create_context_on_large_stack() {
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextThreadStack);
  ContextJob job;
  pthread_t thread;
  const int rc = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0)
    fatal(std::string("failed to spawn the application context thread with an 8 MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    std::fprintf(stderr, "%s\n", job.result ? job.result->error().c_str() : "the context thread ended early");
    fatal("the application context failed while it was being created");
  }
  return std::move(**job.result);
}

// The asset scheme answers from the catalogue, for pictures only (shell/asset_scheme.hpp): a
// card-sized preview for a picture larger than a card needs, else the file itself. The previews
// made last are kept for the life of the host.
AssetOpener catalogue_asset_opener() {
  auto previews = std::make_shared<commands::PreviewCache>();
  return [previews](std::string_view page_path) -> std::expected<AssetBody, AssetRefusal> {
    const auto picture_type = asset_picture_type(page_path);
    if (!picture_type) return std::unexpected(AssetRefusal::not_found);
    auto answer = commands::open_asset(page_path, *previews);
    if (!answer) {
      switch (answer.error()) {
        case commands::AssetFailure::not_found: return std::unexpected(AssetRefusal::not_found);
        case commands::AssetFailure::unreadable: return std::unexpected(AssetRefusal::unreadable);
        case commands::AssetFailure::not_decodable:
        case commands::AssetFailure::too_large: return std::unexpected(AssetRefusal::no_preview);
      }
    }
    AssetBody body;
    if (answer->preview) {
      body.bytes = std::shared_ptr<const std::string>(answer->preview, &answer->preview->bytes);
      body.media_type = answer->preview->media_type;
    } else {
      body.file = std::move(answer->file);
      body.size = answer->size;
      body.media_type = *picture_type;
    }
    return body;
  };
}

}  // namespace

[[noreturn]] void run_application() {
  AppContext context = create_context_on_large_stack();
  auto host = build_host(std::move(context), catalogue_asset_opener());
  if (!host) fatal(host.error());
  const int exit_code = (*host)->run();
  host->reset();
  std::exit(exit_code);
}

[[noreturn]] void start_program() { run_application(); }

}  // namespace tovrin

int main() { tovrin::start_program(); }
