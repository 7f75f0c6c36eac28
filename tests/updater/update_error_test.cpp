/*
 * Checks the user-facing sentence for each UpdateError kind, and the GiB figure formatter that the
 * disk space message shows. Each case builds an error through its named constructor and compares
 * text() with the full expected sentence, so any change in wording or punctuation fails here.
 */
#include "updater/update_error.h"

#include <gtest/gtest.h>

namespace nimbra {
namespace {

TEST(UpdateError, TextsOfEveryKind) {
  // One error paired with the whole sentence text() must return, including the final period where
  // the kind has one.
  struct Case {
    UpdateError error;
    std::string text;
  } cases[] = {
      {UpdateError::unsafe_path(""), "The patch list has an unsafe path: "},
      {UpdateError::duplicate_path("data\\a.pak"), "The patch list has data\\a.pak twice."},
      {UpdateError::checksum_mismatch("Data/a.pak"),
       "Data/a.pak did not download correctly (checksum mismatch)."},
      {UpdateError::size_mismatch("Data/a.pak", 10, 12),
       "Data/a.pak did not download correctly (10 bytes, expected 12)."},
      {UpdateError::download("HTTP 503 for http://x/m"),
       "Couldn't download a file: HTTP 503 for http://x/m"},
      {UpdateError::missing_on_server("http://x/o"),
       "A file is missing on the patch server: http://x/o"},
      {UpdateError::in_use("QuorinMain"), "QuorinMain is in use. Close the game, then retry."},
      {UpdateError::no_space(1610612736, 536870912),
       "Not enough disk space: 1.5 GB needed, 0.5 GB free."},
      {UpdateError::git_checkout("/g"),
       "The game folder is a git checkout (a development folder). Choose another one in "
       "Settings: /g"},
      {UpdateError::not_absolute("g"), "The game folder must be a full path: g"},
      {UpdateError::cancelled(), "Cancelled."},
      {UpdateError::io(IoError::from_errno(ENOENT)),
       "File error: No such file or directory (os error 2)"},
      {UpdateError::io_at("Data/a.pak", IoError::from_errno(EACCES)),
       "File error on Data/a.pak: Permission denied (os error 13)"},
      {UpdateError::io(IoError::custom("cancelled", EINTR)), "File error: cancelled"},
      {UpdateError::bad_manifest(JsonError{"EOF while parsing a value", true, 1, 0}),
       "The patch list is broken: EOF while parsing a value at line 1 column 0"},
  };
  // no_space shows its figures in GiB: 1610612736 bytes is 1.5 × 2^30 and 536870912 is 0.5 × 2^30.
  // An IoError from errno carries the system message and "(os error N)". A custom IoError prints
  // only its own message, and a JsonError adds its line and column.
  for (const auto& c : cases) EXPECT_EQ(c.error.text(), c.text);
}

// format_gib divides by 2^30 and keeps one decimal. For example, 3221225472 is 3 × 2^30 and prints
// as 3.0.
TEST(UpdateError, GibFiguresRoundToOneDecimalTiesToEven) {
  EXPECT_EQ(format_gib(0), "0.0");
  EXPECT_EQ(format_gib(268435456), "0.2");  // 0.25 exactly: the tie goes to the even digit
  // 805306368 is 0.75 × 2^30, so the tie falls between 0.7 and 0.8 and goes to the even 0.8.
  EXPECT_EQ(format_gib(805306368), "0.8");  // 0.75 exactly
  EXPECT_EQ(format_gib(3221225472), "3.0");
  // UINT64_MAX / 2^30 lies just under 2^34 = 17179869184, so it rounds up to that whole number and
  // prints in plain notation.
  EXPECT_EQ(format_gib(UINT64_MAX), "17179869184.0");
}

}  // namespace
}  // namespace nimbra
