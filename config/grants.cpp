// The grant list. It is the union of the default permission sets of the shell's core facilities
// (application, events, images, menus, paths, resources, trays, web views, windows), three more
// window operations the page's title bar needs (minimise, close, start dragging), the folder
// picker's "open" and the opener's "open_url". The self-update facility gets no grant: the page
// reaches it only through the launcher's own commands.
#include "config/grants.h"

#include <algorithm>
#include <array>

namespace nimbra {
namespace {

constexpr std::string_view kMainWindow[] = {"main"};

constexpr PageGrant grant(std::string_view key) {
  return PageGrant{key, kMainWindow, {}, true};
}

// Kept sorted by key (byte order): find_page_grant searches it by bisection.
constexpr std::array kGrants = {
    grant("plugin:app|bundle_type"),
    grant("plugin:app|identifier"),
    grant("plugin:app|name"),
    grant("plugin:app|register_listener"),
    grant("plugin:app|remove_listener"),
    grant("plugin:app|shell_version"),
    grant("plugin:app|supports_multiple_windows"),
    grant("plugin:app|version"),
    grant("plugin:dialog|open"),
    grant("plugin:event|emit"),
    grant("plugin:event|emit_to"),
    grant("plugin:event|listen"),
    grant("plugin:event|unlisten"),
    grant("plugin:image|from_bytes"),
    grant("plugin:image|from_path"),
    grant("plugin:image|new"),
    grant("plugin:image|rgba"),
    grant("plugin:image|size"),
    grant("plugin:menu|append"),
    grant("plugin:menu|create_default"),
    grant("plugin:menu|get"),
    grant("plugin:menu|insert"),
    grant("plugin:menu|is_checked"),
    grant("plugin:menu|is_enabled"),
    grant("plugin:menu|items"),
    grant("plugin:menu|new"),
    grant("plugin:menu|popup"),
    grant("plugin:menu|prepend"),
    grant("plugin:menu|remove"),
    grant("plugin:menu|remove_at"),
    grant("plugin:menu|set_accelerator"),
    grant("plugin:menu|set_as_app_menu"),
    grant("plugin:menu|set_as_help_menu_for_nsapp"),
    grant("plugin:menu|set_as_window_menu"),
    grant("plugin:menu|set_as_windows_menu_for_nsapp"),
    grant("plugin:menu|set_checked"),
    grant("plugin:menu|set_enabled"),
    grant("plugin:menu|set_icon"),
    grant("plugin:menu|set_text"),
    grant("plugin:menu|text"),
    grant("plugin:opener|open_url"),
    grant("plugin:path|basename"),
    grant("plugin:path|dirname"),
    grant("plugin:path|extname"),
    grant("plugin:path|is_absolute"),
    grant("plugin:path|join"),
    grant("plugin:path|normalize"),
    grant("plugin:path|resolve"),
    grant("plugin:path|resolve_directory"),
    grant("plugin:resources|close"),
    grant("plugin:tray|get_by_id"),
    grant("plugin:tray|new"),
    grant("plugin:tray|remove_by_id"),
    grant("plugin:tray|set_icon"),
    grant("plugin:tray|set_icon_as_template"),
    grant("plugin:tray|set_icon_with_as_template"),
    grant("plugin:tray|set_menu"),
    grant("plugin:tray|set_show_menu_on_left_click"),
    grant("plugin:tray|set_temp_dir_path"),
    grant("plugin:tray|set_title"),
    grant("plugin:tray|set_tooltip"),
    grant("plugin:tray|set_visible"),
    grant("plugin:webview|get_all_webviews"),
    grant("plugin:webview|internal_toggle_devtools"),
    grant("plugin:webview|webview_position"),
    grant("plugin:webview|webview_size"),
    grant("plugin:window|activity_name"),
    grant("plugin:window|available_monitors"),
    grant("plugin:window|close"),
    grant("plugin:window|current_monitor"),
    grant("plugin:window|cursor_position"),
    grant("plugin:window|get_all_windows"),
    grant("plugin:window|inner_position"),
    grant("plugin:window|inner_size"),
    grant("plugin:window|internal_toggle_maximize"),
    grant("plugin:window|is_always_on_top"),
    grant("plugin:window|is_closable"),
    grant("plugin:window|is_decorated"),
    grant("plugin:window|is_enabled"),
    grant("plugin:window|is_focused"),
    grant("plugin:window|is_fullscreen"),
    grant("plugin:window|is_maximizable"),
    grant("plugin:window|is_maximized"),
    grant("plugin:window|is_minimizable"),
    grant("plugin:window|is_minimized"),
    grant("plugin:window|is_resizable"),
    grant("plugin:window|is_visible"),
    grant("plugin:window|minimize"),
    grant("plugin:window|monitor_from_point"),
    grant("plugin:window|outer_position"),
    grant("plugin:window|outer_size"),
    grant("plugin:window|primary_monitor"),
    grant("plugin:window|scale_factor"),
    grant("plugin:window|scene_identifier"),
    grant("plugin:window|start_dragging"),
    grant("plugin:window|theme"),
    grant("plugin:window|title"),
};

}  // namespace

const PagePermissions& page_permissions() {
  static constexpr PagePermissions permissions{kGrants};
  return permissions;
}

const PageGrant* find_page_grant(std::string_view key) {
  auto it = std::lower_bound(kGrants.begin(), kGrants.end(), key,
                             [](const PageGrant& g, std::string_view k) { return g.key < k; });
  return it != kGrants.end() && it->key == key ? &*it : nullptr;
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with one backtrack point: on a mismatch after a '*', let that star swallow
  // one more character and retry. Linear in practice, never exponential.
  size_t p = 0, l = 0, star = std::string_view::npos, resume = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace nimbra
