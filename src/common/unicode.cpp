#include "common/unicode.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <memory>

#include "common/path.h"

namespace nimbra {
namespace {

struct CaseMapCloser {
  void operator()(UCaseMap* m) const { ucasemap_close(m); }
};

}  // namespace

std::string unicode_lowercase(std::string_view text) {
  // Patch-list paths are nearly always ASCII, and the update check lower-cases every one of
  // them: opening an ICU case map per call cost about 1 µs a path. For ASCII text the
  // language-neutral mapping is exactly A-Z to a-z.
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  // ICU stops at invalid UTF-8 with an error; repairing first keeps the mapping total.
  std::string input = utf8_lossy(text);
  UErrorCode status = U_ZERO_ERROR;
  // The root locale ("") gives the language-neutral mapping: no Turkish dotless-i rules.
  std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", U_FOLD_CASE_DEFAULT, &status));
  if (U_FAILURE(status)) return input;  // ICU's data is missing: nothing sensible to map with

  std::string out(input.size() + input.size() / 2 + 4, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    int32_t n = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()),
                                     input.data(), static_cast<int32_t>(input.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<size_t>(n), '\0');
      continue;
    }
    if (U_FAILURE(status)) return input;
    out.resize(static_cast<size_t>(n));
    return out;
  }
  return input;
}

size_t utf8_char_count(std::string_view text) {
  size_t count = 0;
  for (unsigned char c : text) {
    if ((c & 0xC0) != 0x80) ++count;
  }
  return count;
}

}  // namespace nimbra
