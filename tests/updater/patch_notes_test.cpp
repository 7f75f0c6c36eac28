/*
 * Tests read_patch_notes and to_json. read_patch_notes reads a patch-notes index in object or
 * array form into notes, and to_json writes them back as compact JSON. A malformed index fails
 * with text starting "The patch list is broken: ". answer_for folds success and failure into one
 * string, so each case compares a single text.
 */
#include "updater/patch_notes.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

// Puts "error: " in front of failures so they cannot be mistaken for JSON output.
std::string answer_for(std::string_view body) {
  auto notes = read_patch_notes(body);
  return notes ? to_json(*notes) : "error: " + notes.error();
}

TEST(PatchNotes, ReadsIndexRecordsWithDefaultsAndArrayForms) {
  struct Case {
    const char* what;
    const char* body;
    const char* answer;
  } cases[] = {
      {"empty index", "{}", "[]"},
      {"empty index as array", " [] \n", "[]"},
      {"note without keys", R"({"notes":[{}]})",
       R"([{"id":"","created":"","title":"","intro":"","sections":[]}])"},
      {"object form, keys in any order, unknown keys skipped",
       R"({"extra":{"x":[1,2]},"notes":[{"title":"T","id":"7","sections":[{"items":["a","b"],"name":"New","more":null}],"created":"2026-01-02T03:04:05Z","intro":"I"}]})",
       R"([{"id":"7","created":"2026-01-02T03:04:05Z","title":"T","intro":"I","sections":[{"name":"New","items":["a","b"]}]}])"},
      {"array forms with missing trailing values",
       R"([[["1","c","t"],["2","c","t","i",[["Fixes",["x"]],["Empty"],[]]]]])",
       R"([{"id":"1","created":"c","title":"t","intro":"","sections":[]},{"id":"2","created":"c","title":"t","intro":"i","sections":[{"name":"Fixes","items":["x"]}]}])"},
      {"sections without items dropped, unnamed ones with items kept",
       R"({"notes":[{"id":"a","sections":[{"name":"Gone","items":[]},{"items":["kept"]},{"name":"Gone too"}]}]})",
       R"([{"id":"a","created":"","title":"","intro":"","sections":[{"name":"","items":["kept"]}]}])"},
      {"only the first three notes",
       R"({"notes":[{"id":"1"},{"id":"2"},{"id":"3"},{"id":"4"},{"id":"5"}]})",
       R"([{"id":"1","created":"","title":"","intro":"","sections":[]},{"id":"2","created":"","title":"","intro":"","sections":[]},{"id":"3","created":"","title":"","intro":"","sections":[]}])"},
      {"escapes in the answer",
       "{\"notes\":[{\"sections\":[{\"items\":[\"q\\\" b\\\\ n\\n c\\u0001 s/ \\u007f "
       "\xed\x95\x9c\"]}]}]}",
       "[{\"id\":\"\",\"created\":\"\",\"title\":\"\",\"intro\":\"\",\"sections\":[{\"name\":\"\","
       "\"items\":[\"q\\\" b\\\\ n\\n c\\u0001 s/ \x7f \xed\x95\x9c\"]}]}]"},
      {"invalid UTF-8 replaced", "{\"notes\":[{\"id\":\"a\xff\"}]}",
       "[{\"id\":\"a\xef\xbf\xbd\",\"created\":\"\",\"title\":\"\",\"intro\":\"\",\"sections\":[]}"
       "]"},
  };
  // c.what names the failing case in the message.
  for (const auto& c : cases) EXPECT_EQ(answer_for(c.body), c.answer) << c.what;
}

// Refusals cover a wrong type at each level, a duplicate key, and characters after a complete
// value.
TEST(PatchNotes, MalformedIndexGivesTheBrokenListText) {
  struct Case {
    const char* body;
    const char* error;
  } cases[] = {
      {"5", "invalid type: integer `5`, expected struct Index"},
      {R"({"notes":[{"id":null}]})", "invalid type: null, expected a string"},
      {R"({"notes":null})", "invalid type: null, expected a sequence"},
      {R"({"notes":["x"]})", "invalid type: string \"x\", expected struct Note"},
      {R"({"notes":[{"sections":[1]}]})", "invalid type: integer `1`, expected struct Section"},
      {R"({"notes":[],"notes":[]})", "duplicate field `notes`"},
      {R"([[],1])", "trailing characters"},
      {R"({} x)", "trailing characters"},
  };
  for (const auto& c : cases) {
    std::string answer = answer_for(c.body);
    // The prefix must match exactly. The detail is only searched for, because the parser's error
    // may carry more text, such as a position.
    EXPECT_TRUE(answer.starts_with("error: The patch list is broken: ")) << answer;
    EXPECT_NE(answer.find(c.error), std::string::npos) << c.body << " -> " << answer;
  }
}

}  // namespace
}  // namespace nimbra
