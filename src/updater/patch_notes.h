// The patch notes as the server keeps them ("notes/index.json" under the channel) and as the page
// gets them. The format: doc/patch-list.md.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace nimbra {

struct Section {
  std::string name;
  std::vector<std::string> items;
};

struct Note {
  std::string id;
  std::string created;
  std::string title;
  std::string intro;
  std::vector<Section> sections;
};

// The notes index "notes/index.json" under the channel.
struct NotesIndex {
  std::vector<Note> notes;
};

template <>
struct JsonRecord<Section> {
  static constexpr std::string_view name = "Section";
  static constexpr auto fields = std::tuple{
      json_optional("name", &Section::name),
      json_optional("items", &Section::items),
  };
};

template <>
struct JsonRecord<Note> {
  static constexpr std::string_view name = "Note";
  static constexpr auto fields = std::tuple{
      json_optional("id", &Note::id),
      json_optional("created", &Note::created),
      json_optional("title", &Note::title),
      json_optional("intro", &Note::intro),
      json_optional("sections", &Note::sections),
  };
};

template <>
struct JsonRecord<NotesIndex> {
  static constexpr std::string_view name = "Index";
  static constexpr auto fields = std::tuple{json_optional("notes", &NotesIndex::notes)};
};

// The page's answer is the notes as a JSON array (to_json), keys in declaration order.

// The notes of one index body (any bytes; invalid UTF-8 is replaced): the first three, each
// without its sections that have no items. The error is the "patch list is broken" text.
Result<std::vector<Note>, std::string> read_patch_notes(std::string_view body);

}  // namespace nimbra
