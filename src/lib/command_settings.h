// What the commands take from the program itself rather than from the page: where the patch
// server is, how the patcher's HTTP agent waits for it, and the self-update's test settings. The
// launcher runs with the built-in values (a CommandSettings as made here); the command runner and
// tests hand the dispatcher others through their shell (ShellContext::settings), never by
// changing something process-wide.
#pragma once

#include <string>

#include "common/patch_base_url.h"
#include "selfupdate/self_updater.h"
#include "updater/http_agent.h"

namespace nimbra {

struct CommandSettings {
  std::string patch_base_url = nimbra::patch_base_url();
  AgentOptions agent;
  SelfUpdateTestOverrides self_update;  // none in the launcher
};

}  // namespace nimbra
