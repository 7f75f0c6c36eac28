/*
 * Runs the core's start-up steps. It keeps any existing GDK_BACKEND value or defaults it to x11,
 * registers the two core states, runs the game-folder set-up hook, and builds the application
 * context on its own thread with a larger stack. The builder thread and the caller share one
 * ContextJob: the thread fills either its context or its failure text. The caller reads them only
 * after pthread_join, so no lock guards them.
 */
#include "lib/startup.h"

#include <pthread.h>

#include <cstdlib>
#include <exception>
#include <functional>
#include <optional>
#include <string>

#include "common/fatal.h"
#include "common/io_error.h"
#include "common/task_runtime.h"
#include "lib/game_folder.h"
#include "lib/states.h"

namespace nimbra {
namespace {

struct ContextJob {
  const std::function<AppContext()>* build;
  std::optional<AppContext> context;
  std::string failure;  // set when building ended abnormally
};

// Catches every exception so that none leaves the thread's entry function. The caller finds the
// description in job->failure once the join returns.
void* build_context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->context = (*job->build)();
  } catch (...) {
    job->failure = TaskRuntime::describe_abnormal_end(0, std::current_exception());
  }
  return nullptr;
}

}  // namespace

void default_display_backend() {
  if (std::getenv("GDK_BACKEND") != nullptr) return;
  // The third argument 0 makes setenv leave an existing value alone.
  if (setenv("GDK_BACKEND", "x11", 0) != 0) {
    fatal_stop("unable to set GDK_BACKEND: " + IoError::last_os_error().text());
  }
}

void register_core_states(StateRegistry& states) {
  if (!states.manage(std::make_shared<UpdateState>())) {
    fatal_stop("state UpdateState is already managed");
  }
  if (!states.manage(std::make_shared<PendingLauncher>())) {
    fatal_stop("state PendingLauncher is already managed");
  }
}

void run_setup_hook(const AppHandle& app, StateRegistry& states) {
  setup_game_folder(app, states);
}

AppContext build_on_startup_thread(const std::function<AppContext()>& build) {
  ContextJob job{&build, std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, kStartupStackBytes);
  pthread_t thread;
  if (rc == 0) rc = pthread_create(&thread, &attr, build_context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    fatal_stop("unable to create thread with 8MiB stack: " + IoError::from_errno(rc).text());
  }
  pthread_join(thread, nullptr);
  // An empty context means `build` threw, and job.failure then holds its description.
  if (!job.context) {
    fatal_stop("the application context failed during its creation: " + job.failure);
  }
  return std::move(*job.context);
}

AppContext build_app_context_on_startup_thread(AssetTable assets) {
  // `assets` outlives the lambda's use because build_on_startup_thread joins the thread before it
  // returns.
  return build_on_startup_thread([&assets] { return build_app_context(assets); });
}

}  // namespace nimbra
