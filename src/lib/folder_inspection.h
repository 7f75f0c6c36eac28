// The folder inspection: judges a game folder before the launcher uses it and tells the page what
// it found (whether a game is there, the free space, the first problem that rules the folder out,
// at most one warning). Also the small path checks that other commands share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/path.h"
#include "common/result.h"

namespace nimbra {

// The longest game folder path, in characters, that the game client copes with.
inline constexpr size_t kMaxGamePathLen = 113;

struct FolderReport {
  std::string dir;  // display text of the inspected path as passed in
  bool has_game = false;
  std::optional<uint64_t> free_bytes;
  std::optional<std::string> problem;
  std::optional<std::string> warning;
};

// The page's answer: the keys in the order "dir", "hasGame", "freeBytes", "problem", "warning";
// an absent value is null.
template <>
struct JsonRecord<FolderReport> {
  static constexpr std::string_view name = "FolderReport";
  static constexpr auto fields = std::tuple{
      json_required("dir", &FolderReport::dir),
      json_required("hasGame", &FolderReport::has_game),
      json_optional("freeBytes", &FolderReport::free_bytes),
      json_optional("problem", &FolderReport::problem),
      json_optional("warning", &FolderReport::warning),
  };
};

// Inspects `dir` as it is (not made absolute, not resolved). Never fails: every difficulty turns
// into a value. Reads the environment and the file system and runs the font lister "fc-list",
// waiting for it without a time-out; safe on any thread, takes no lock.
FolderReport inspect_game_folder(const Path& dir);

// True when "Data" or ".patch-tmp" inside `dir` is a folder (symbolic links followed); a file of
// either name does not count.
bool folder_has_game(const Path& dir);

// True when `path` is the folder named by the environment value `folder`, or lies under it,
// compared the way Windows compares paths: "/" and "\" alike, trailing separators dropped, letter
// case ignored under full Unicode lower-casing. An empty folder matches nothing.
bool is_under_env_folder(const Path& path, std::string_view folder);

// Nothing when the path's display text, trailing separators removed, has at most 113 characters;
// otherwise "The folder path is too long for the game (N characters, at most 113).".
std::optional<std::string> check_path_length(const Path& path);

// `text` without all of its trailing "/" and "\" characters.
std::string trim_trailing_separators(std::string_view text);

}  // namespace nimbra
