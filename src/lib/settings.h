// The settings file "settings.json" in the launcher's data folder: the game folder the player
// chose. Read once at start, written only when the player picks a folder. The format:
// doc/settings.md.
#pragma once

#include <optional>

#include "common/path.h"
#include "common/result.h"

namespace nimbra {

struct Settings {
  std::optional<Path> game_dir;  // nothing: the default game folder applies
};

// The saved game folder, taken exactly as stored (also when empty or relative). Nothing when the
// file is missing or unreadable in any way: not UTF-8, malformed, "gameDir" twice or of another
// type than string or null, an array of more than one element, anything after the value. Writes
// no log line; a settings file of any content must never stop the launcher.
std::optional<Path> load_settings(const Path& file);

// The exact text written for `settings`: "{}" without a folder, else "{\n  \"gameDir\": <json
// string>\n}" with no line feed after the brace. Fails with "path contains invalid UTF-8
// characters" for a folder that is not valid UTF-8.
Result<std::string> settings_text(const Settings& settings);

// Writes the file whole: creates the missing parent folders and replaces the file through
// "settings.json.tmp" beside it (replace_file_durably: a link or FIFO planted at that name is
// removed, not followed), so a reader sees the old or the new content, never half of it, and a
// power loss leaves one of them.
// Errors: the UTF-8 text above (nothing touched on disk), or "Can't save the launcher settings: "
// and the system's error text.
Status save_settings(const Path& file, const Settings& settings);

}  // namespace nimbra
