// The embedded page as the launcher serves it, in a real web view: its files from the asset
// table through the serving rules, under the configured content security policy with the
// table's script hashes. A probe module, added to the page shell, looks at what loaded and what
// the policy refused, calls the shell, and reports.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "common/json_value.h"
#include "common/json_writer.h"
#include "config/asset_table.h"
#include "config/launcher_config.h"
#include "lib/asset_serving.h"
#include "shell/page_harness.h"
#include "support/compact_json.h"

namespace nimbra::test {
namespace {

// The one table path that starts with `prefix`.
std::string asset_path(std::string_view prefix) {
  std::vector<std::string> found;
  for (const AssetFile& file : embedded_assets().files) {
    if (file.path.starts_with(prefix)) found.emplace_back(file.path);
  }
  EXPECT_EQ(found.size(), 1u) << prefix;
  return found.empty() ? "" : found.front();
}

// Facility calls that the grant list does not hold; each must come back with the refusal text.
constexpr const char* kRefused[] = {
    "plugin:window|maximize",  "plugin:window|toggle_maximize",
    "plugin:window|set_size",  "plugin:window|set_position",
    "plugin:dialog|save",      "plugin:dialog|message",
    "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
    "plugin:updater|check",    "plugin:updater|download",
    "plugin:updater|install",  "plugin:updater|download_and_install",
};

// The main script: the one the page shell loads.
std::string main_script() {
  Result<AssetAnswer> shell = serve_asset(embedded_assets(), "/index.html", "");
  for (const AssetFile& file : embedded_assets().files) {
    if (file.path.ends_with(".js") && shell &&
        shell->body.find("\"" + std::string(file.path) + "\"") != std::string::npos)
      return std::string(file.path);
  }
  ADD_FAILURE() << "the page shell loads no script of the table";
  return "";
}

// Addresses the page fetches from its own origin, and the table file each must answer with.
struct Fetch {
  std::string request, answered_by;
};
std::vector<Fetch> fetches() {
  std::string core = asset_path("/assets/core-");
  std::string core_escaped = core;
  core_escaped.replace(core_escaped.find('-'), 1, "%2D");
  return {
      {"/", "/index.html"},
      {"/index", "/index.html"},
      {main_script() + "/", main_script()},
      {core_escaped, core},
      {"/assets/", "/index.html"},
      {"/favicon.ico", "/index.html"},
      {"/%zz", "/index.html"},
      {"/?v=%zz#%", "/index.html"},
      {asset_path("/assets/Inter-") + "?v=1", asset_path("/assets/Inter-")},
  };
}

// The launcher's own commands: the shell hands them to the launcher without a grant.
constexpr const char* kLauncherCommands[] = {
    "game_folder",           "set_game_folder",
    "open_game_folder",      "cancel_update",
    "launch_game",           "start_update",
    "client_size",           "patch_notes",
    "check_launcher_update", "install_launcher_update",
};

// Runs in the page after the page's own main script. Everything it finds goes into one report.
std::string probe_script() {
  std::string refused = "[";
  for (const char* cmd : kRefused)
    refused += std::string(refused.size() > 1 ? "," : "") + "'" + cmd + "'";
  refused += "]";
  std::string launcher = "[";
  for (const char* cmd : kLauncherCommands)
    launcher += std::string(launcher.size() > 1 ? "," : "") + "'" + cmd + "'";
  launcher += "]";
  std::string requests = "[";
  for (const Fetch& f : fetches())
    requests += (requests.size() > 1 ? "," : "") + json_quote(f.request);
  requests += "]";
  return R"JS(
const violations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  violations.push({ directive: e.effectiveDirective || e.violatedDirective, blocked: e.blockedURI });
});
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const until = async (test) => {
  for (let i = 0; i < 400; i++) {
    if (test()) return true;
    await sleep(25);
  }
  return false;
};
const imageSize = (src) => new Promise((resolve) => {
  const img = new Image();
  img.onload = () => resolve(`${img.naturalWidth}x${img.naturalHeight}`);
  img.onerror = () => resolve('error');
  img.src = src;
});
const faces = async (font) =>
  (await document.fonts.load(font)).map((f) => `${f.family.replace(/"/g, '')}:${f.status}`);

const out = {};
// The page's program rendered and its first command came back.
out.rendered = await until(() => document.querySelector('.setup .fld .v')?.textContent === '/games/probe');
out.stageWidth = getComputedStyle(document.querySelector('.win')).width;
out.titleFont = getComputedStyle(document.querySelector('h1')).fontFamily;
out.inter = await faces('16px Inter');
out.cinzel = await faces('600 16px Cinzel');
const art = getComputedStyle(document.querySelector('.art')).backgroundImage;
out.art = art.startsWith('url(') ? new URL(art.replace(/^url\("?|"?\)$/g, '')).pathname : art;
out.artSize = await imageSize(out.art);
out.dataImage = await imageSize('data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAMAAAACAQMAAACnuvRZAAAAA1BMVEV8Ou0Bg+xSAAAADElEQVQI12NgYGAAAAAEAAEnNCcKAAAAAElFTkSuQmCC');

// The app scheme's answers to addresses of the page's own origin.
out.fetched = {};
for (const request of )JS" +
         requests + R"JS() {
  out.fetched[request] = await fetch(request).then(
    async (r) => ({ status: r.status, type: r.headers.get('Content-Type'),
                    csp: r.headers.get('Content-Security-Policy'), size: (await r.arrayBuffer()).byteLength }),
    (e) => ({ error: String(e) }));
}

// What the policy keeps out: inline script, scripts, fonts and connections from elsewhere.
window.inlineRan = false;
const inline = document.createElement('script');
inline.textContent = 'window.inlineRan = true;';
document.head.appendChild(inline);
out.inlineRan = window.inlineRan;
const styled = document.createElement('div');
styled.setAttribute('style', 'width:37px');
document.body.appendChild(styled);
out.inlineStyle = getComputedStyle(styled).width;
out.foreignScript = await import('http://127.0.0.1:9/x.js').then(() => 'loaded', () => 'refused');
out.foreignFont = await new FontFace('Elsewhere', 'url(http://127.0.0.1:9/f.ttf)').load()
  .then(() => 'loaded', () => 'refused');
out.foreignFetch = await fetch('http://127.0.0.1:9/').then(() => 'answered', () => 'refused');
await until(() => violations.length >= 4);

// The shell: refusals, the drag region's maximise toggle, and the Minimize button.
const core = await import(')JS" +
         asset_path("/assets/core-") + R"JS(');
const answer = (p) => p.then((value) => ({ ok: value }), (error) => ({ err: error }));
out.refusals = {};
for (const cmd of )JS" +
         refused + R"JS() out.refusals[cmd] = (await answer(core.invoke(cmd, {}))).err ?? 'allowed';
out.launcher = {};
for (const cmd of )JS" +
         launcher + R"JS() out.launcher[cmd] = await answer(core.invoke(cmd, {}));
out.toggleMaximize = await answer(core.invoke('plugin:window|internal_toggle_maximize'));
// Until the Minimize button is pressed, the window module is not fetched.
out.servedBeforePress = await core.invoke('served');
document.querySelector('.tb .ib[title=Minimize]').click();
let served = [];
for (let i = 0; i < 400 && !served.some((p) => p.includes('/window-')); i++) {
  await sleep(25);
  served = await core.invoke('served');
}
out.servedAfterPress = served;
out.minimize = await answer(core.invoke('plugin:window|minimize', { label: 'main' }));
out.violations = violations;
await core.invoke('report', out);
)JS";
}

// The launcher's serving rules and policy for the table, with the probe added to the page shell.
// Every answered file's table path goes into `served`.
Result<AssetAnswer> serve_with_probe(std::string_view path, std::vector<std::string>& served) {
  if (path == "/probe.js") {
    served.emplace_back(path);
    return AssetAnswer{"/probe.js", probe_script(), "text/javascript", ""};
  }
  Result<AssetAnswer> answer = serve_asset(embedded_assets(), path, content_security_policy());
  if (answer) served.push_back(answer->path);
  if (answer && answer->path == "/index.html") {
    size_t head_end = answer->body.find("</head>");
    if (head_end == std::string::npos) return err_text("the page shell has no head");
    answer->body.insert(head_end, "<script type=\"module\" src=\"/probe.js\"></script>");
  }
  return answer;
}

// The folder picker's module: the script under "/assets/index-" that the page shell does not load.
std::string picker_module() {
  Result<AssetAnswer> shell = serve_asset(embedded_assets(), "/index.html", "");
  std::string found;
  for (const AssetFile& file : embedded_assets().files) {
    if (file.path.starts_with("/assets/index-") && file.path.ends_with(".js") && shell &&
        shell->body.find("\"" + std::string(file.path) + "\"") == std::string::npos) {
      EXPECT_TRUE(found.empty()) << "two picker modules: " << found << ", " << file.path;
      found = file.path;
    }
  }
  EXPECT_FALSE(found.empty());
  return found;
}

std::set<std::string> as_set(const std::vector<std::string>& items) {
  return {items.begin(), items.end()};
}

std::vector<std::string> strings(const JsonValue* list) {
  std::vector<std::string> out;
  if (list == nullptr || !list->is_array()) return out;
  for (const JsonValue& item : list->items())
    out.push_back(item.is_string() ? item.as_string() : test::compact_json(item));
  return out;
}

std::string text(const JsonValue& report, const char* key) {
  const JsonValue* v = report.find(key);
  return v == nullptr ? "<missing>" : v->is_string() ? v->as_string() : test::compact_json(*v);
}

TEST(EmbeddedPage, LoadsUnderItsPolicyAndReachesTheShell) {
  std::vector<std::string> launcher_calls;
  std::vector<std::string> served;
  PageRun run;
  run.serve = [&](std::string_view path) { return serve_with_probe(path, served); };
  run.handler = [&](Invocation& call, ShellContext&) {
    if (call.command == "served") {  // the probe's view of what the app scheme answered
      JsonWriter w;
      w.begin_array();
      for (const std::string& path : served) w.string(path);
      w.end_array();
      call.responder->resolve(w.take());
      return true;
    }
    launcher_calls.push_back(call.command);
    if (call.command == "game_folder") {
      call.responder->resolve(R"({"dir":"/games/probe","hasGame":false,"freeBytes":null,)"
                              R"("problem":null,"warning":null})");
    } else {
      call.responder->resolve("\"reached " + call.command + "\"");
    }
    return true;
  };

  PageResult result = run_page(run);
  ASSERT_EQ(result.exit_status, 0);
  auto parsed = JsonValue::parse(result.report);
  ASSERT_TRUE(parsed.ok()) << result.report;
  const JsonValue& report = *parsed;

  // The page's program ran, called a launcher command (no grant needed) and drew its answer.
  EXPECT_EQ(text(report, "rendered"), "true");
  // The page's start-up calls (no launcher update: the answer is no object; no game in the
  // folder, so the client's size is asked), then each of the launcher's ten commands from the
  // probe: none needs a grant.
  std::vector<std::string> expected_calls{"check_launcher_update", "patch_notes", "game_folder",
                                          "client_size"};
  expected_calls.insert(expected_calls.end(), std::begin(kLauncherCommands),
                        std::end(kLauncherCommands));
  EXPECT_EQ(launcher_calls, expected_calls);
  const JsonValue* launcher = report.find("launcher");
  ASSERT_TRUE(launcher && launcher->is_object());
  for (const char* cmd : kLauncherCommands) {
    if (std::string_view(cmd) == "game_folder") continue;
    const JsonValue* answer = launcher->find(cmd);
    EXPECT_EQ(answer ? test::compact_json(*answer) : "<missing>",
              "{\"ok\":\"reached " + std::string(cmd) + "\"}");
  }

  // The page shell, its main script and stylesheet, the command module (the page's first call
  // needs it), both fonts and the picture; the window module only once the Minimize button is
  // pressed, and the folder picker's module not at all.
  std::set<std::string> before = as_set(strings(report.find("servedBeforePress")));
  std::set<std::string> after = as_set(strings(report.find("servedAfterPress")));
  const std::string window = asset_path("/assets/window-");
  std::set<std::string> expected_before{"/probe.js"};
  for (const AssetFile& file : embedded_assets().files) expected_before.emplace(file.path);
  expected_before.erase(window);
  expected_before.erase(picker_module());
  EXPECT_EQ(before, expected_before);
  std::set<std::string> expected_after = expected_before;
  expected_after.insert(window);
  EXPECT_EQ(after, expected_after);

  // The stylesheet applies, its two fonts load from the table, the background picture shows.
  EXPECT_EQ(text(report, "stageWidth"), "1100px");
  EXPECT_EQ(text(report, "titleFont"), "Cinzel");
  EXPECT_EQ(strings(report.find("inter")), std::vector<std::string>{"Inter:loaded"});
  EXPECT_EQ(strings(report.find("cinzel")), std::vector<std::string>{"Cinzel:loaded"});
  EXPECT_EQ(text(report, "art"), asset_path("/assets/launcher-bg-"));
  EXPECT_EQ(text(report, "artSize"), "2200x1238");
  EXPECT_EQ(text(report, "dataImage"), "3x2");

  // The policy: inline script, foreign script, font and connection refused; inline style kept.
  EXPECT_EQ(text(report, "inlineRan"), "false");
  EXPECT_EQ(text(report, "inlineStyle"), "37px");
  EXPECT_EQ(text(report, "foreignScript"), "refused");
  EXPECT_EQ(text(report, "foreignFont"), "refused");
  EXPECT_EQ(text(report, "foreignFetch"), "refused");
  std::vector<std::string> refused_by_policy;
  const JsonValue* violations = report.find("violations");
  ASSERT_TRUE(violations && violations->is_array());
  for (const JsonValue& v : violations->items()) {
    std::string directive = text(v, "directive"), blocked = text(v, "blocked");
    EXPECT_FALSE(blocked.starts_with("nimbra:")) << "the page's own file was refused: " << blocked;
    refused_by_policy.push_back(
        directive.substr(0, directive.find("-src")) + " " +
        (blocked.starts_with("http://127.0.0.1:9/") ? "elsewhere" : blocked));
  }
  std::sort(refused_by_policy.begin(), refused_by_policy.end());
  EXPECT_EQ(refused_by_policy, (std::vector<std::string>{"connect elsewhere", "font elsewhere",
                                                         "script elsewhere", "script inline"}));

  // Each address is answered by its file, HTML with the policy and the four script hashes.
  const JsonValue* fetched = report.find("fetched");
  ASSERT_TRUE(fetched && fetched->is_object());
  for (const Fetch& f : fetches()) {
    SCOPED_TRACE(f.request);
    const JsonValue* got = fetched->find(f.request);
    ASSERT_TRUE(got != nullptr);
    std::vector<std::string> scratch;
    Result<AssetAnswer> file = serve_with_probe(f.answered_by, scratch);
    ASSERT_TRUE(file.ok());
    EXPECT_EQ(text(*got, "status"), "200");
    EXPECT_EQ(text(*got, "type"), file->content_type);
    EXPECT_EQ(text(*got, "size"), std::to_string(file->body.size()));
    EXPECT_EQ(text(*got, "csp"), file->csp.empty() ? "null" : file->csp);
  }
  std::string index_policy = serve_asset(embedded_assets(), "/", content_security_policy())->csp;
  for (std::string_view hash : embedded_assets().script_hashes) {
    EXPECT_NE(index_policy.find(" " + std::string(hash)), std::string::npos) << hash;
  }
  EXPECT_EQ(embedded_assets().script_hashes.size(), 4u);

  // Facility calls outside the grant list are refused with the shell's text; the drag region's
  // toggle and minimise are granted and answer null.
  const JsonValue* refusals = report.find("refusals");
  ASSERT_TRUE(refusals && refusals->is_object());
  for (const char* cmd : kRefused) {
    EXPECT_EQ(text(*refusals, cmd), "Command " + std::string(cmd) + " not allowed by ACL");
  }
  EXPECT_EQ(test::compact_json(*report.find("toggleMaximize")), R"({"ok":null})");
  EXPECT_EQ(test::compact_json(*report.find("minimize")), R"({"ok":null})");
  if (HasFailure()) ADD_FAILURE() << "the probe's report: " << result.report;
}

}  // namespace
}  // namespace nimbra::test
