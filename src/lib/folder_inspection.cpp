#include "lib/folder_inspection.h"

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <array>

#include "common/child_spawn.h"
#include "common/file_system.h"
#include "common/unicode.h"
#include "updater/patch_paths.h"

namespace nimbra {
namespace {

constexpr std::array<const char*, 4> kProtectedFolderVars = {"ProgramFiles", "ProgramFiles(x86)",
                                                             "ProgramW6432", "SystemRoot"};
constexpr std::array<const char*, 3> kOneDriveFolderVars = {"OneDrive", "OneDriveConsumer",
                                                            "OneDriveCommercial"};
constexpr std::array<std::string_view, 3> kKoreanFontFiles = {
    "nanumgothic.ttf", "notosanscjk-regular.ttc", "notosanskr-regular.otf"};

constexpr std::string_view kChooseAnother = "Choose another folder.";

// stat() following symbolic links. A path with a NUL byte names nothing: cut at the NUL it
// would name a different file.
bool stat_follow(const Path& path, struct stat& st) {
  return !path.has_nul() && stat(path.c_str(), &st) == 0;
}

bool is_directory(const Path& path) {
  struct stat st;
  return stat_follow(path, st) && S_ISDIR(st.st_mode);
}

bool is_regular_file(const Path& path) {
  struct stat st;
  return stat_follow(path, st) && S_ISREG(st.st_mode);
}

// Exists once symbolic links are followed: a dangling link does not.
bool exists(const Path& path) {
  struct stat st;
  return stat_follow(path, st);
}

// Where a walk up `dir` can first meet something on disk. The system refuses every path of
// PATH_MAX bytes or more, so the ancestors that long cannot be folders or hold a ".git": the walk
// may start at the text before the last "/" within the first PATH_MAX bytes. That is the same
// folder as `dir`'s nearest short ancestor, or names it with a trailing "/" or "/." more, which
// the system reads alike. A path from the page can be megabytes long, and taking its lexical
// parents one by one costs time quadratic in its length, on the main thread.
Path walk_start(const Path& dir) {
  const std::string& bytes = dir.bytes();
  if (bytes.size() < PATH_MAX) return dir;
  const size_t cut = bytes.rfind('/', PATH_MAX - 1);
  if (cut == std::string::npos) return Path();  // a relative name too long to be anything
  return Path(bytes.substr(0, cut == 0 ? 1 : cut));
}

std::optional<uint64_t> free_bytes_of_nearest_folder(const Path& dir) {
  for (std::optional<Path> p = walk_start(dir); p; p = p->parent()) {
    if (is_directory(*p)) return free_disk_bytes(*p);
  }
  return std::nullopt;
}

// The first variable of `names` that is set, valid UTF-8 and names a folder holding `dir`.
bool under_any_env_folder(const Path& dir, const auto& names) {
  for (const char* name : names) {
    const char* value = getenv(name);
    if (!value || !is_valid_utf8(value)) continue;
    if (is_under_env_folder(dir, value)) return true;
  }
  return false;
}

bool inside_git_checkout(const Path& dir) {
  for (std::optional<Path> p = walk_start(dir); p; p = p->parent()) {
    if (exists(p->join(".git"))) return true;
  }
  return false;
}

std::optional<std::string> find_problem(const Path& dir, bool is_protected) {
  // A NUL byte cannot be passed to the system: read up to it, the path would name another
  // folder (the settings file and the page can both carry one as "\u0000"). No real folder has
  // such a path, so it is no full path either.
  if (!dir.is_absolute() || dir.has_nul()) return "The game folder must be a full path.";
  if (is_regular_file(dir)) return "The game folder is a file.";
  if (inside_git_checkout(dir)) {
    return "This folder is in a git checkout (a development folder). " +
           std::string(kChooseAnother);
  }
  if (is_protected) {
    return "Windows protects this folder, and the game writes its settings into its own folder. " +
           std::string(kChooseAnother);
  }
  if (auto too_long = check_path_length(dir)) return *too_long + " " + std::string(kChooseAnother);
  return std::nullopt;
}

std::optional<std::string> find_warning(bool in_onedrive) {
  if (in_onedrive) {
    return "OneDrive syncs this folder: it would upload the whole game (6+ GB). Choose a folder "
           "outside OneDrive.";
  }
  // Awaited without a time-out: the caller is held for as long as the lister runs.
  auto fonts = program_output({"fc-list", ":lang=ko", "file"});
  if (!fonts) return std::nullopt;
  std::string lowered = unicode_lowercase(*fonts);
  for (std::string_view file : kKoreanFontFiles) {
    if (lowered.find(file) != std::string::npos) return std::nullopt;
  }
  return "No Korean font for the game was found, so some game text would be missing. Install Noto "
         "Sans CJK (Debian/Ubuntu: fonts-noto-cjk, Fedora: google-noto-sans-cjk-fonts, Arch: "
         "noto-fonts-cjk) or Nanum Gothic.";
}

// "/" becomes "\", trailing "\" go, then full lower-casing.
std::string windows_normal_form(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  while (!s.empty() && s.back() == '\\') s.pop_back();
  return unicode_lowercase(s);
}

}  // namespace

FolderReport inspect_game_folder(const Path& dir) {
  FolderReport report;
  report.free_bytes = free_bytes_of_nearest_folder(dir);
  const bool is_protected = under_any_env_folder(dir, kProtectedFolderVars);
  const bool in_onedrive = under_any_env_folder(dir, kOneDriveFolderVars);
  report.problem = find_problem(dir, is_protected);
  report.warning = find_warning(in_onedrive);
  report.has_game = folder_has_game(dir);
  report.dir = dir.display();
  return report;
}

bool folder_has_game(const Path& dir) {
  return is_directory(dir.join("Data")) || is_directory(dir.join(kStagingDirName));
}

bool is_under_env_folder(const Path& path, std::string_view folder) {
  const std::string value = windows_normal_form(folder);
  if (value.empty()) return false;
  const std::string candidate = windows_normal_form(path.display());
  if (candidate == value) return true;
  return candidate.size() > value.size() && candidate.compare(0, value.size(), value) == 0 &&
         candidate[value.size()] == '\\';
}

std::optional<std::string> check_path_length(const Path& path) {
  const size_t count = utf8_char_count(trim_trailing_separators(path.display()));
  if (count <= kMaxGamePathLen) return std::nullopt;
  return "The folder path is too long for the game (" + std::to_string(count) +
         " characters, at most " + std::to_string(kMaxGamePathLen) + ").";
}

std::string trim_trailing_separators(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return std::string(text);
}

}  // namespace nimbra
