/*
 * Both commands hand their server fetch to on_blocking_pool, which runs it on the runtime's
 * blocking pool and folds the two result layers into one: a job's own error passes through, and an
 * abnormal end becomes the runtime's error text.
 */
#include "lib/server_commands.h"

#include "updater/server_queries.h"

namespace nimbra {
namespace {

// The blocking job's own result, or the runtime's description of its abnormal end.
template <class T>
Result<T, std::string> on_blocking_pool(TaskRuntime& runtime,
                                        std::function<Result<T, std::string>()> job) {
  auto ended = runtime.run_blocking<Result<T, std::string>>(std::move(job));
  if (!ended) return Err{std::move(ended).error()};
  return std::move(ended).value();
}

}  // namespace

Result<uint64_t, std::string> client_size_command(Env& env, TaskRuntime& runtime,
                                                  const CommandSettings& settings) {
  // Capturing env and settings by reference works because on_blocking_pool waits for the job's
  // result before returning.
  return on_blocking_pool<uint64_t>(runtime, [&env, &settings] {
    return compute_client_size(env, settings.patch_base_url, settings.agent);
  });
}

Result<std::vector<Note>, std::string> patch_notes_command(Env& env, TaskRuntime& runtime,
                                                           const CommandSettings& settings) {
  return on_blocking_pool<std::vector<Note>>(runtime, [&env, &settings] {
    return fetch_patch_notes(env, settings.patch_base_url, settings.agent);
  });
}

}  // namespace nimbra
