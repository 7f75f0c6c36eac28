// The program's entry: the version flag, the display back end's default, the core's half of
// start-up (managed states, the application context built on its own thread), then the shell and
// its event loop.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "common/xdg_dirs.h"
#include "config/asset_table.h"
#include "config/launcher_config.h"
#include "lib/asset_serving.h"
#include "lib/dispatcher.h"
#include "lib/startup.h"
#include "lib/version_flag.h"
#include "selfupdate/self_updater.h"
#include "shell/shell.h"

namespace nimbra {
namespace {

ShellOptions shell_options(const AppContext& context, std::shared_ptr<StateRegistry> states) {
  const LauncherConfig& config = context.config;
  const WindowConfig& window = config.windows.front();
  ShellOptions options;
  options.app_id = config.identifier;
  options.window.label = window.label;
  options.window.title = window.title;
  options.window.width = static_cast<int>(window.width);
  options.window.height = static_cast<int>(window.height);
  options.window.center = window.center;
  options.window.resizable = window.resizable;
  options.window.maximizable = window.maximizable;
  options.window.decorations = window.decorations;
  options.window.ground = std::string(kStageGround);
  options.window.icon_rgba = context.icon.rgba;
  options.window.icon_size = WindowIcon::kWidth;
  options.start_url = "nimbra://app/" + window.url;
  options.serve = [&context](std::string_view path) {
    return serve_asset(context.assets, path, context.config.content_security_policy);
  };
  options.handler = [](Invocation call, ShellContext& shell) {
    return handle_invoke(std::move(call), shell);
  };
  // Runs in every copy that gets this far, also beside a running one when no session bus keeps
  // the launcher to one instance: the clean-up leaves a staging file that an install holds.
  options.setup_hook = [](ShellContext& shell) {
    remove_leftover_update_files();
    run_setup_hook(shell.app(), shell.states());
  };
  options.local_data_dir = local_data_dir_for(config.identifier);
  options.states = std::move(states);
  return options;
}

int run() {
  auto states = std::make_shared<StateRegistry>();
  register_core_states(*states);
  // Read-only for the rest of the process; the shell and its tasks refer to it until the end.
  static const AppContext context = build_app_context_on_startup_thread(embedded_assets());
  return run_shell(shell_options(context, std::move(states)));
}

}  // namespace
}  // namespace nimbra

int main(int argc, char** argv) {
  // Before the toolkit or anything else starts: the release tool asks a build for its version
  // where no display exists.
  if (auto status = nimbra::answer_version_flag(argc, argv)) return *status;
  nimbra::default_display_backend();
  int status = nimbra::run();
  // Deferred commands may still be running (an update run, a download): the program ends here
  // without waiting for them or running destructors they may still need.
  std::fflush(nullptr);
  std::_Exit(status);
}
