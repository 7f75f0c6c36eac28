// Runs a real shell (window, web view, app scheme, bridge) on a small test page and ends it from
// the page: the page calls "report" with what it saw, and the harness hands that back.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include "shell/shell.h"

namespace nimbra::test {

struct PageRun {
  // Files served under nimbra://app, by path; "/index.html" is the page. "/core.js" is added:
  // the real page-side interface from ui/src/shell/core.js.
  std::map<std::string, std::string> files;
  // When set, answers every request of the app scheme in place of `files` (a page served by the
  // launcher's own rules, for example).
  std::function<Result<AssetAnswer>(std::string_view path)> serve;
  // Commands of the fake dispatcher other than "report"; false = not taken.
  std::function<bool(Invocation&, ShellContext&)> handler;
  std::function<void(ShellContext&)> setup_hook;
  // Called on the main thread every 50 ms while the page runs (to drive dialogs, for example).
  std::function<void()> tick;
  // The launcher's data folder (the web view keeps local storage under it); a fresh temporary
  // folder when not given.
  std::optional<Path> data_dir;
  // Registers the single-instance name on the session bus (the suite runs on a private bus).
  bool unique = false;
  // Told the address of every navigation the shell refused (ShellOptions).
  std::function<void(std::string_view uri)> navigation_refused;
};

struct PageResult {
  int exit_status = -1;
  std::string report;  // the argument JSON of the page's "report" call; empty when none came
};

// Runs the page until it reports or 30 s pass (then the report is empty).
PageResult run_page(PageRun run);

// The files of a page that imports /core.js as `core` and runs `body` (an async function body):
// what it returns is reported as {"value": ...}, a thrown error as {"thrown": text}.
std::map<std::string, std::string> page_running(const std::string& body);

}  // namespace nimbra::test
