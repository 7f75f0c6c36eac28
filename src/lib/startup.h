// The core half of start-up: what `run` does before it hands control to the shell, and the
// set-up hook the shell runs on the event loop's first turn. The shell's half (facilities,
// window, event loop) lives in src/shell.
#pragma once

#include <cstddef>
#include <functional>

#include "config/launcher_config.h"
#include "lib/app.h"
#include "lib/state_registry.h"

namespace nimbra {

// GDK_BACKEND becomes "x11" when it is unset; a set value, also the empty text, is kept. Must run
// before the toolkit starts. Fatal stop when the variable cannot be set.
void default_display_backend();

// Registers UpdateState (a fresh cancel flag, the run lock free) and PendingLauncher (empty).
// Fatal stop when either is registered already.
void register_core_states(StateRegistry& states);

// The set-up hook: chooses the game folder and registers GameFolderState. The shell runs it once,
// on the main thread, after creating the window and before serving any command. Never fails.
void run_setup_hook(const AppHandle& app, StateRegistry& states);

inline constexpr size_t kStartupStackBytes = 8 * 1024 * 1024;

// Runs `build` on a new thread with a stack of kStartupStackBytes and waits for it. Fatal stop when
// the thread cannot be created ("unable to create thread with 8MiB stack: <reason>") or when
// `build` ends abnormally on it.
AppContext build_on_startup_thread(const std::function<AppContext()>& build);

// build_on_startup_thread of build_app_context: the context start-up hands to the shell.
AppContext build_app_context_on_startup_thread(AssetTable assets);

}  // namespace nimbra
