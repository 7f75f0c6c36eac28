#include "lib/settings.h"

#include <cerrno>

#include "common/file_system.h"
#include "common/io_error.h"
#include "common/json.h"

namespace nimbra {
namespace {

// The file's record; "gameDir" may be missing, a string or null, and in the array form it is the
// one element.
struct SettingsRecord {
  std::optional<std::string> game_dir;
};

}  // namespace

template <>
struct JsonRecord<SettingsRecord> {
  static constexpr std::string_view name = "Settings";
  static constexpr auto fields = std::tuple{json_optional("gameDir", &SettingsRecord::game_dir)};
};

namespace {

// Far above any real settings file; a bigger one is treated as unreadable rather than read into
// memory whole.
constexpr size_t kMaxSettingsBytes = size_t{64} << 20;

// `file` with the extension of its last component replaced by `ext` (added when it has none).
Path with_extension(const Path& file, std::string_view ext) {
  const std::string& b = file.bytes();
  size_t name_start = b.find_last_of('/');
  name_start = name_start == std::string::npos ? 0 : name_start + 1;
  size_t dot = b.find_last_of('.');
  std::string stem = b;
  // A leading dot starts a hidden name, not an extension.
  if (dot != std::string::npos && dot > name_start) stem = b.substr(0, dot);
  return Path(stem + "." + std::string(ext));
}

}  // namespace

std::optional<Path> load_settings(const Path& file) {
  // A FIFO or a device at the name is refused unread and never waited on: a settings file of
  // any kind must not hold up the start.
  auto data = read_whole_file(file, kMaxSettingsBytes);
  if (!data || !is_valid_utf8(*data)) return std::nullopt;
  auto record = parse_json<SettingsRecord>(*data);
  if (!record.ok() || !record->game_dir) return std::nullopt;
  return Path(std::move(*record->game_dir));
}

Result<std::string> settings_text(const Settings& settings) {
  if (!settings.game_dir) return std::string("{}");
  const std::string& dir = settings.game_dir->bytes();
  if (!is_valid_utf8(dir)) return err_text("path contains invalid UTF-8 characters");
  std::string text = "{\n  \"gameDir\": ";
  append_json_string(text, dir);
  text += "\n}";
  return text;
}

Status save_settings(const Path& file, const Settings& settings) {
  auto text = settings_text(settings);
  if (!text.ok()) return Err{text.error()};
  const auto fail = [](const IoError& e) {
    return err_text("Can't save the launcher settings: " + e.text());
  };
  // A NUL would cut the path short and write somewhere else.
  if (file.has_nul()) return fail(IoError::from_errno(EINVAL));
  if (auto parent = file.parent()) {
    if (auto r = create_dir_all(*parent); !r) return fail(r.error());
  }
  const Path tmp = with_extension(file, "json.tmp");
  if (auto r = replace_file_durably(file, tmp, *text); !r) return fail(r.error());
  return {};
}

}  // namespace nimbra
