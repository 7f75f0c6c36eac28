// The bodies of client_size and patch_notes: each hands its fetch to the task runtime's blocking
// pool and waits for it on the task's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/result.h"
#include "common/task_runtime.h"
#include "lib/command_settings.h"
#include "updater/patch_notes.h"

namespace nimbra {

// The full client's size in bytes, or the error text (the runtime's description when the fetch
// ended abnormally). Both ask the patch server of `settings`.
Result<uint64_t, std::string> client_size_command(Env& env, TaskRuntime& runtime,
                                                  const CommandSettings& settings);

// The first three patch notes, or the error text.
Result<std::vector<Note>, std::string> patch_notes_command(Env& env, TaskRuntime& runtime,
                                                           const CommandSettings& settings);

}  // namespace nimbra
