// Typed decoding on the real shapes: the patch list (required fields, object and array forms),
// the hash cache (a map whose repeated key keeps the later value), the notes index (every field
// optional) and the settings file (a text that may be null).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "updater/hash_cache.h"
#include "updater/manifest_format.h"
#include "updater/patch_notes.h"

namespace nimbra {
namespace {

// The settings file's record is private to its reader; this one has its shape.
struct Settings {
  // An absent key and a null both give nullopt, and nullopt is written back as null.
  std::optional<std::string> game_dir;
};

}  // namespace

// The name is what error texts give as "struct <name>", as the Manifest errors below show. The
// fields' order is both the written order and the order of the array form, where ["x"] fills
// game_dir.
template <>
struct JsonRecord<Settings> {
  static constexpr std::string_view name = "Settings";
  // json_optional lets the key be absent; the array form [] is accepted too.
  static constexpr auto fields = std::tuple{json_optional("gameDir", &Settings::game_dir)};
};

namespace {

template <class T>
std::string error_of(std::string_view text) {
  // parse_json<T> gives either the record or an error whose text carries a line and a column.
  auto parsed = parse_json<T>(text);
  // Success is turned into a marker string, so any case compares as one string.
  if (parsed) return "(parsed)";
  return parsed.error().text();
}

TEST(JsonRecord, PatchListInObjectAndArrayForms) {
  const char* forms[] = {
      R"({"version":"1.2","files":[{"path":"Data/a.pak","size":10,"sha256":"AB","exec":true},
                                   {"sha256":"cd","size":0,"path":"QuorinMain"}]})",
      R"(["1.2",[["Data/a.pak",10,"AB",true],["QuorinMain",0,"cd"]]])",
      R"({"files":[["Data/a.pak",10,"AB",true],{"path":"QuorinMain","size":0,"sha256":"cd"}],
          "version":"1.2"})",
      " \t\r\n[\"1.2\",[{\"path\":\"Data/a.pak\",\"size\":10,\"sha256\":\"AB\",\"exec\":true},"
      "[\"QuorinMain\",0,\"cd\",false]]] \n",
  };
  for (const char* text : forms) {
    auto m = parse_json<Manifest>(text);
    ASSERT_TRUE(m) << text << "\n" << m.error().text();
    EXPECT_EQ(m->version, "1.2");
    ASSERT_EQ(m->files.size(), 2u);
    EXPECT_EQ(m->files[0].path, "Data/a.pak");
    EXPECT_EQ(m->files[0].size, 10u);
    EXPECT_EQ(m->files[0].sha256, "AB");
    EXPECT_TRUE(m->files[0].exec);
    EXPECT_EQ(m->files[1].path, "QuorinMain");
    EXPECT_FALSE(m->files[1].exec);  // absent: the default
  }
  // An empty version string and an empty file list are valid values, not missing ones.
  auto empty = parse_json<Manifest>(R"({"version":"","files":[]})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->files.empty());
}

TEST(JsonRecord, UnknownKeysAreSkippedButMustBeWellFormed) {
  // Unknown keys are skipped whatever they hold: nested values, repeated keys, the number 1e999
  // and an escaped key.
  auto m = parse_json<Manifest>(
      R"({"x":{"y":[1,{"z":null}],"y":"dup keys in skipped values are fine"},"version":"1",)"
      R"("files":[{"path":"a","size":1,"sha256":"h","mode":1e999,"p\u0061th2":"t"}],"w":-1.5})");
  ASSERT_TRUE(m) << m.error().text();
  EXPECT_EQ(m->files[0].path, "a");

  // A key is matched after unescaping.
  EXPECT_EQ(error_of<Manifest>(R"({"vers\u0069on":"1","files":[]})"), "(parsed)");

  // A skipped value must still be well-formed; the column points at the ']' after the comma: "{"
  // 1, "x" with its quotes 2 to 4, ":" 5, "[" 6, "1" 7, "," 8, "]" 9.
  EXPECT_EQ(error_of<Manifest>(R"({"x":[1,],"version":"1","files":[]})"),
            "trailing comma at line 1 column 9");
  EXPECT_EQ(error_of<Manifest>(R"({"x":tru,"version":"1","files":[]})"),
            "expected ident at line 1 column 9");
  EXPECT_EQ(error_of<Manifest>(R"({"x":"\q","version":"1","files":[]})"),
            "invalid escape at line 1 column 8");
}

TEST(JsonRecord, PatchListErrors) {
  // entry_head is 56 bytes, so a size of -1 ends at column 58 and null at column 60, the columns
  // the cases expect.
  const std::string entry_head = R"({"version":"1","files":[{"path":"a","sha256":"h","size":)";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  ", "EOF while parsing a value at line 1 column 2"},
      {R"({"version":"1"})", "missing field `files` at line 1 column 15"},
      {R"({"files":[]})", "missing field `version` at line 1 column 12"},
      {R"({"files":[],"version":"1","files":[]})", "duplicate field `files` at line 1 column 33"},
      {R"({"files":[],"version":"1","files"  :[]})", "duplicate field `files` at line 1 column 35"},
      {R"({"version":1,"files":[]})",
       "invalid type: integer `1`, expected a string at line 1 column 12"},
      {R"({"version":null,"files":[]})",
       "invalid type: null, expected a string at line 1 column 15"},
      {R"({"version":"1","files":{}})",
       "invalid type: map, expected a sequence at line 1 column 23"},
      {R"({"version":"1","files":"x"})",
       "invalid type: string \"x\", expected a sequence at line 1 column 26"},
      {R"({"version":"1","files":[5]})",
       "invalid type: integer `5`, expected struct FileEntry at line 1 column 25"},
      {R"("x")", "invalid type: string \"x\", expected struct Manifest at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected struct Manifest at line 1 column 4"},
      {"-5", "invalid type: integer `-5`, expected struct Manifest at line 1 column 2"},
      {"2.5", "invalid type: floating point `2.5`, expected struct Manifest at line 1 column 3"},
      {R"({"version":"1","files":[]} x)", "trailing characters at line 1 column 28"},
      {R"({"version":"1","files":[]}})", "trailing characters at line 1 column 27"},
      {"{\n  \"version\": \"1\"\r\n}", "missing field `files` at line 3 column 1"},
      {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},  // no byte-order mark
      // A record's own error comes before anything that follows it.
      {R"({"files":[]}x)", "missing field `version` at line 1 column 12"},
      // Entries.
      {R"({"version":"1","files":[{"path":"a","size":1}]})",
       "missing field `sha256` at line 1 column 45"},
      {R"({"version":"1","files":[{"path":"a","size":1,"sha256":"h","exec":null}]})",
       "invalid type: null, expected a boolean at line 1 column 69"},
      {R"({"version":"1","files":[{"path":"a","size":1,"sha256":"h","exec":"true"}]})",
       "invalid type: string \"true\", expected a boolean at line 1 column 71"},
      {R"({"version":"1","files":[{"path":null,"size":1,"sha256":"h"}]})",
       "invalid type: null, expected a string at line 1 column 36"},
      {entry_head + "null}]}", "invalid type: null, expected u64 at line 1 column 60"},
      {entry_head + "-1}]}", "invalid value: integer `-1`, expected u64 at line 1 column 58"},
      {entry_head + "1.5}]}",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 59"},
      {entry_head + "1e3}]}",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 59"},
      {entry_head + "-0}]}",
       "invalid type: floating point `-0.0`, expected u64 at line 1 column 58"},
      {entry_head + "18446744073709551616}]}",
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 76"},
      {entry_head + "\"x\"}]}", "invalid type: string \"x\", expected u64 at line 1 column 59"},
      {entry_head + "[1]}]}", "invalid type: sequence, expected u64 at line 1 column 56"},
      {entry_head + "01}]}", "invalid number at line 1 column 58"},
      // Records as arrays.
      {"[]", "invalid length 0, expected struct Manifest with 2 elements at line 1 column 2"},
      {R"(["1"])", "invalid length 1, expected struct Manifest with 2 elements at line 1 column 5"},
      {R"(["1",[],3])", "trailing characters at line 1 column 9"},
      {R"(["1",[],])", "trailing comma at line 1 column 9"},
      {R"(["1",[["a",1]]])",
       "invalid length 2, expected struct FileEntry with 4 elements at line 1 column 13"},
      {R"(["1",[["a",1,"h",true,5]]])", "trailing characters at line 1 column 23"},
      {R"(["1",[["a",1,"h",null]]])", "invalid type: null, expected a boolean at line 1 column 21"},
      {R"(["1",[["a",1,"h"] ])", "EOF while parsing a list at line 1 column 19"},
      {R"(["1" "x"])", "expected `,` or `]` at line 1 column 6"},
  };
  // The column in each error is where reading had reached, as "missing field `files`" at column
  // 15, the closing brace.
  for (const auto& c : cases) EXPECT_EQ(error_of<Manifest>(c.text), c.error) << c.text;

  // Far more values than fit in u64 still fit in a double.
  EXPECT_TRUE(parse_json<Manifest>(entry_head + "18446744073709551615}]}"));
}

TEST(JsonRecord, NestingLimitCountsEveryLevelIncludingSkippedValues) {
  // The top object is level 1: a skipped value may nest 126 more levels, not 127.
  const auto with_skipped = [](int depth) {
    // The top object is level 1, and each '[' adds one. With 127 brackets, the last one, at column
    // 5 + 127 = 132, would be level 128 and is refused.
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') +
           R"(,"version":"1","files":[]})";
  };
  EXPECT_TRUE(parse_json<Manifest>(with_skipped(126)));
  EXPECT_EQ(error_of<Manifest>(with_skipped(127)), "recursion limit exceeded at line 1 column 132");
}

TEST(JsonRecord, HashCacheKeepsTheLaterOfARepeatedPath) {
  // The files map's entries may be objects with keys in any order or arrays as size, mtime,
  // sha256; an unknown key inside an entry and at the top is skipped.
  auto cache = parse_json<HashCache>(
      R"({"other":[1],"files":{"Data/a.pak":{"size":1,"mtime":2,"sha256":"old","x":{}},)"
      R"("data/A.pak":[3,4,"case differs"],"Data/a.pak":{"sha256":"new","mtime":6,"size":5}}})");
  ASSERT_TRUE(cache) << cache.error().text();
  // A repeated key replaces the earlier entry, and keys differing only in case stay apart, giving
  // 2 entries.
  ASSERT_EQ(cache->files.size(), 2u);
  const Cached& a = cache->files.at("Data/a.pak");
  EXPECT_EQ(a.size, 5u);
  EXPECT_EQ(a.mtime, 6u);
  EXPECT_EQ(a.sha256, "new");
  EXPECT_EQ(cache->files.at("data/A.pak").sha256, "case differs");

  // The array form of the whole cache, holding an empty object for files, is accepted.
  EXPECT_TRUE(parse_json<HashCache>(R"([{}])"));
  EXPECT_EQ(error_of<HashCache>(R"({"files":{"a":{"size":1,"mtime":2}}})"),
            "missing field `sha256` at line 1 column 34");
  EXPECT_EQ(error_of<HashCache>(R"({"files":[]})"),
            "invalid type: sequence, expected a map at line 1 column 9");
  EXPECT_EQ(error_of<HashCache>(R"({"files":{},"files":{}})"),
            "duplicate field `files` at line 1 column 19");
  // An entry in array form has three fields, so a fourth element is trailing at column 24.
  EXPECT_EQ(error_of<HashCache>(R"({"files":{"a":[1,2,"h",4]}})"),
            "trailing characters at line 1 column 24");
}

TEST(JsonRecord, AllOptionalRecordsTakeDefaults) {
  auto index = parse_json<NotesIndex>(
      R"({"notes":[{},["n1"],["n2","2024","T","I",[["Fixes"],{"items":["a"]}]]]})");
  ASSERT_TRUE(index) << index.error().text();
  ASSERT_EQ(index->notes.size(), 3u);
  EXPECT_EQ(index->notes[0].id, "");
  EXPECT_TRUE(index->notes[0].sections.empty());
  EXPECT_EQ(index->notes[1].id, "n1");
  EXPECT_EQ(index->notes[1].title, "");
  const Note& n2 = index->notes[2];
  EXPECT_EQ(n2.intro, "I");
  ASSERT_EQ(n2.sections.size(), 2u);
  EXPECT_EQ(n2.sections[0].name, "Fixes");
  EXPECT_TRUE(n2.sections[0].items.empty());
  EXPECT_EQ(n2.sections[1].items, std::vector<std::string>{"a"});

  // Even the record's array form may be empty, leaving notes empty.
  EXPECT_TRUE(parse_json<NotesIndex>("[]"));
  // NotesIndex has one field, so a second array element is trailing.
  EXPECT_EQ(error_of<NotesIndex>("[[],1]"), "trailing characters at line 1 column 5");
  EXPECT_EQ(error_of<NotesIndex>("5"),
            "invalid type: integer `5`, expected struct Index at line 1 column 1");
  EXPECT_EQ(error_of<NotesIndex>(R"({"notes":[{"title":null}]})"),
            "invalid type: null, expected a string at line 1 column 23");
  EXPECT_EQ(error_of<NotesIndex>(R"({"notes":[{"sections":[3]}]})"),
            "invalid type: integer `3`, expected struct Section at line 1 column 24");
  EXPECT_EQ(error_of<NotesIndex>(R"({"notes":["a"]})"),
            "invalid type: string \"a\", expected struct Note at line 1 column 13");
  EXPECT_EQ(error_of<NotesIndex>(R"({"notes":[{"id":"a","id":"b"}]})"),
            "duplicate field `id` at line 1 column 24");
  EXPECT_EQ(error_of<NotesIndex>(R"({"notes":null})"),
            "invalid type: null, expected a sequence at line 1 column 13");
}

TEST(JsonRecord, SettingsTextMayBeNull) {
  struct Case {
    const char* text;
    std::optional<std::string> game_dir;
  } accepted[] = {
      {R"({"gameDir":"/games/q"})", "/games/q"},
      {R"({"gameDir":null,"other":1})", std::nullopt},
      {R"({})", std::nullopt},
      {R"({"gameDir":""})", ""},
      {R"([])", std::nullopt},
      {R"(["/g \"q\" \\"])", "/g \"q\" \\"},
      {R"([null])", std::nullopt},
  };
  for (const auto& c : accepted) {
    auto s = parse_json<Settings>(c.text);
    ASSERT_TRUE(s) << c.text << ": " << s.error().text();
    EXPECT_EQ(s->game_dir, c.game_dir) << c.text;
  }
  EXPECT_EQ(error_of<Settings>(R"({"gameDir":"a","gameDir":"b"})"),
            "duplicate field `gameDir` at line 1 column 24");
  EXPECT_EQ(error_of<Settings>(R"({"gameDir":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 12");
  EXPECT_EQ(error_of<Settings>(R"(["a","b"])"), "trailing characters at line 1 column 6");
  // "nul" is caught at the '}' that cuts it short, column 15.
  EXPECT_EQ(error_of<Settings>(R"({"gameDir":nul})"), "expected ident at line 1 column 15");
  EXPECT_EQ(error_of<Settings>("{}x"), "trailing characters at line 1 column 3");
  EXPECT_EQ(error_of<Settings>(R"({"gameDir":)"), "EOF while parsing a value at line 1 column 11");
}

TEST(JsonRecord, WritesFieldsInDeclarationOrder) {
  // The aggregate's order is id, created, title, intro, sections, and output follows that order.
  Note note{"n1", "2024-05-01", "T\"1\"", "", {{"Fixes", {"a\nb", "\x01"}}, {"", {}}}};
  EXPECT_EQ(to_json(std::vector<Note>{note}),
            R"([{"id":"n1","created":"2024-05-01","title":"T\"1\"","intro":"","sections":)"
            R"([{"name":"Fixes","items":["a\nb","\u0001"]},{"name":"","items":[]}]}])");
  EXPECT_EQ(to_json(HashCache{}), R"({"files":{}})");
  HashCache cache;
  cache.files["Data/ä.pak"] = {UINT64_MAX, 0, "ab"};
  // The non-ASCII key is written as its UTF-8 bytes, and UINT64_MAX is written as an exact
  // integer.
  EXPECT_EQ(to_json(cache),
            R"({"files":{"Data/ä.pak":{"size":18446744073709551615,"mtime":0,"sha256":"ab"}}})");
  // Reading the output back must give UINT64_MAX unchanged, not a rounded double.
  auto back = parse_json<HashCache>(to_json(cache));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->files.at("Data/ä.pak").size, UINT64_MAX);
  EXPECT_EQ(to_json(Settings{}), R"({"gameDir":null})");
}

}  // namespace
}  // namespace nimbra
