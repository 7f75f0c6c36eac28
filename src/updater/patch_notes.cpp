/*
 * Turns a notes index body into the notes the page shows, and reports a broken index with the
 * player's broken patch list text.
 */
#include "updater/patch_notes.h"

#include "common/path.h"
#include "updater/update_error.h"

namespace nimbra {
namespace {

constexpr size_t kKeptNotes = 3;

}  // namespace

Result<std::vector<Note>, std::string> read_patch_notes(std::string_view body) {
  auto index = parse_json<NotesIndex>(utf8_lossy(body));
  if (!index) return Err{UpdateError::bad_manifest(index.error()).text()};

  std::vector<Note> notes = std::move(index->notes);
  // Keeps the first three in index order; an index with fewer keeps all of them.
  if (notes.size() > kKeptNotes) notes.resize(kKeptNotes);
  for (auto& note : notes) {
    // A section without items is dropped even when it has a name.
    std::erase_if(note.sections, [](const Section& s) { return s.items.empty(); });
  }
  return notes;
}

}  // namespace nimbra
