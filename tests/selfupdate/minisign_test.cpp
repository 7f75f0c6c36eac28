/*
 * Checks the minisign verifier against keys and signatures that the minisign tool makes at test
 * time through the signing fixture. SetUp writes a 300,000-byte package and a key pair into a
 * temporary directory. Each test then signs that package, parses the key and signature texts, and
 * feeds the package through MinisignStreamVerifier in pieces, the way the self-update reads a
 * download. The cases cover both algorithms, tampering in each signature line, foreign keys, many
 * split sizes, and the Base64 configuration form of a key with its malformed variants.
 */
#include "selfupdate/minisign.h"

#include <gtest/gtest.h>

#include <vector>

#include "selfupdate/signing_fixture.h"

namespace nimbra {
namespace {

using test::SignOptions;

// Splits at each '\n' and drops the newline. A trailing newline adds no empty last entry: for
// "a\nb\n", start reaches the size after "b" and the loop ends, so a four-line .minisig text gives
// four entries. A last line with no newline is still kept, because find returns npos and substr
// takes the rest.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    lines.push_back(text.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return lines;
}

// Reverses lines_of for newline-terminated text: every line, the last included, gets its '\n'
// back, so an edited signature keeps the tool's layout.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// Replaces one Base64 character of a line with another, so that one decoded byte changes.
std::string flip_char(std::string line, size_t index) {
  // Any character other than 'A' becomes 'A', so the character always changes; index must lie
  // inside the line.
  line[index] = line[index] == 'A' ? 'B' : 'A';
  return line;
}

class MinisignTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = test::make_minisign_keys(dir_, "release");
    package_ = dir_ / "package.bin";
    std::string content;
    // The content is the same on every run and is longer than one default piece: 300,000 bytes are
    // four 65,536-byte pieces plus a short last one of 37,856.
    for (uint32_t i = 0; i < 300'000; ++i) content += static_cast<char>((i * 7919u) >> 3);
    test::write_file(package_, content);
  }

  // The file checked as the self-update checks a package: in pieces of `piece` bytes through
  // the stream verifier, which refuses "Ed" before it reads a byte.
  static Status verify_pieces(const MinisignPublicKey& key, const MinisignSignature& sig,
                              std::string_view bytes, size_t piece = 65'536) {
    // A failed start is returned with its text unchanged, so tests can compare it exactly, for
    // example with kMinisignLegacyRefused.
    auto verifier = MinisignStreamVerifier::start(key, sig);
    if (!verifier) return Err{verifier.error()};
    // substr clips the last piece: with piece 7, 300,000 = 42,857 × 7 + 1, so the last update
    // carries one byte. With empty bytes no update runs and finish alone decides.
    for (size_t at = 0; at < bytes.size(); at += piece) {
      std::string_view part = bytes.substr(at, piece);
      verifier->update({reinterpret_cast<const uint8_t*>(part.data()), part.size()});
    }
    return verifier->finish();
  }

  // The key is parsed before the signature, so a broken key is reported even when the signature is
  // broken too; the file must exist, since read_file's value() is taken unchecked.
  Status verify(const std::string& key_text, const std::string& sig_text, const Path& file) {
    auto key = parse_minisign_public_key(key_text);
    if (!key) return Err{key.error()};
    auto sig = parse_minisign_signature(sig_text);
    if (!sig) return Err{sig.error()};
    return verify_pieces(*key, *sig, test::read_file(file).value());
  }

  test::TempDir dir_;
  test::MinisignKeyPair keys_;
  Path package_;
};

// Covers both algorithms, each with the tool's own trusted comment and with a given one: every
// signature must parse with the right algorithm, but only the prehashed one may verify.
TEST_F(MinisignTest, SignaturesOfTheMinisignToolVerify) {
  struct Case {
    bool legacy;
    std::string comment;
  };
  for (const Case& c : {Case{false, ""}, Case{false, "release 0.1.12"}, Case{true, ""},
                        Case{true, "release 0.1.12 legacy"}}) {
    SCOPED_TRACE((c.legacy ? "Ed, " : "ED, ") + (c.comment.empty() ? "default" : c.comment));
    std::string sig_text = test::minisign_sign(keys_, package_, {c.legacy, c.comment});
    auto sig = parse_minisign_signature(sig_text);
    ASSERT_TRUE(sig) << sig.error();
    EXPECT_EQ(sig->algorithm, c.legacy ? MinisignAlgorithm::Legacy : MinisignAlgorithm::Prehashed);
    // With an empty option the tool writes its own comment, which is not predictable, so only
    // given comments are compared.
    if (!c.comment.empty()) {
      EXPECT_EQ(sig->trusted_comment, c.comment);
    }
    // The key comes from its Base64 configuration form rather than the file text, so this path is
    // covered against real tool output.
    auto key = parse_minisign_public_key_base64(keys_.public_base64);
    ASSERT_TRUE(key) << key.error();
    // The key id as the tool names it at the end of the key file's comment.
    EXPECT_TRUE(keys_.public_text.starts_with("untrusted comment: minisign public key " +
                                              minisign_key_id_text(key->key_id) + "\n"))
        << keys_.public_text;
    auto verified = verify_pieces(*key, *sig, test::read_file(package_).value());
    if (c.legacy) {
      // "Ed" would need the whole file in memory: a package signed so is refused.
      ASSERT_FALSE(verified);
      EXPECT_EQ(verified.error(), kMinisignLegacyRefused);
    } else {
      EXPECT_TRUE(verified) << verified.error();
    }
  }
}

// Every case makes one change to a good signature, the key or the file, and names the start of the
// error it must cause.
TEST_F(MinisignTest, TamperedOrForeignSignaturesAreRefused) {
  auto other = test::make_minisign_keys(dir_, "other");
  std::string good = test::minisign_sign(keys_, package_, {false, "trusted"});
  auto lines = lines_of(good);
  // The cases index these lines: 1 is the signature, 2 the trusted comment, 3 the global
  // signature.
  ASSERT_EQ(lines.size(), 4u);
  std::string content = test::read_file(package_).value();
  Path flipped_package = dir_ / "flipped.bin";
  std::string changed = content;
  // Byte 123,456 falls in the second 65,536-byte piece, so the change sits mid-stream and not at
  // an edge.
  changed[123'456] ^= 0x01;
  test::write_file(flipped_package, changed);
  // Same bytes as the package under another name, so a case that changes only the signature or the
  // key checks a file the good signature fits.
  Path copy = dir_ / "copy.bin";
  test::write_file(copy, content);

  // Copies the lines before replacing one, so each case starts from the unchanged signature.
  auto with_line = [&](size_t i, std::string line) {
    auto l = lines;
    l[i] = std::move(line);
    return join_lines(l);
  };
  struct Case {
    const char* what;
    std::string sig;
    Path file;
    std::string key;
    std::string want_start;
  };
  const std::string kMessage = "the package's signature does not verify";
  const std::string kComment = "the signature's trusted comment does not verify";
  // Changes to the signature line at character 40 are expected to fail the trusted comment rather
  // than the package, because minisign's global signature covers the signature bytes as well as
  // the comment. Character 4 lands in the key id, which follows the two algorithm bytes. The 74
  // bytes are 2 algorithm bytes, an 8-byte key id and a 64-byte signature.
  const Case cases[] = {
      {"a flipped byte in the package", good, flipped_package, keys_.public_text, kMessage},
      {"a flipped byte in the signature", with_line(1, flip_char(lines[1], 40)), copy,
       keys_.public_text, kComment},
      {"a changed trusted comment", with_line(2, "trusted comment: trusted!"), copy,
       keys_.public_text, kComment},
      {"a flipped byte in the global signature", with_line(3, flip_char(lines[3], 10)), copy,
       keys_.public_text, kComment},
      {"a flipped byte in the key id", with_line(1, flip_char(lines[1], 4)), copy,
       keys_.public_text, "the package is signed with another key (key "},
      {"another key's public key", good, copy, other.public_text,
       "the package is signed with another key (key "},
      {"a truncated signature file", good.substr(0, good.size() / 2), copy, keys_.public_text,
       "invalid signature: "},
      {"a signature line cut short", with_line(1, lines[1].substr(0, 60)), copy, keys_.public_text,
       "invalid signature: "},
      {"garbage", "not a signature\n", copy, keys_.public_text, "invalid signature: "},
      {"no trusted comment line", with_line(2, "comment: x"), copy, keys_.public_text,
       "invalid signature: "},
      {"an unknown algorithm", with_line(1, "Rk" + lines[1].substr(2)), copy, keys_.public_text,
       "invalid signature: unknown algorithm"},
      {"a global signature that is no Base64", with_line(3, "!!!!"), copy, keys_.public_text,
       "invalid signature: global signature: not valid Base64"},
      // However long, a line is decoded whole and its length named.
      {"a signature line six bytes too long", with_line(1, test::base64_of(std::string(80, 'E'))),
       copy, keys_.public_text, "invalid signature: 80 bytes where 74 belong"},
      {"a public key cut short", good, copy, keys_.public_text.substr(0, 60),
       "invalid public key: "},
  };
  // Compared by prefix, because most errors end with detail such as the key ids or the parser's
  // reason.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto result = verify(c.key, c.sig, c.file);
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().starts_with(c.want_start)) << result.error();
  }
  // A signature made by the other key, checked with ours.
  std::string foreign = test::minisign_sign(other, copy, {false, ""});
  // The exact text names the signature's key id first and then the expected one.
  auto result = verify(keys_.public_text, foreign, copy);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            "the package is signed with another key (key " +
                minisign_key_id_text(parse_minisign_signature(foreign)->key_id) + ", expected " +
                minisign_key_id_text(parse_minisign_public_key(keys_.public_text)->key_id) + ")");
}

// Piece sizes: 1 MiB takes the whole file in one update, 16,384 divides it into many aligned
// pieces, and 7 gives many unaligned ones with a one-byte tail.
TEST_F(MinisignTest, TheStreamVerifierTakesAnySplitAndNoChangedByte) {
  std::string sig_text = test::minisign_sign(keys_, package_, {false, "trusted"});
  auto sig = parse_minisign_signature(sig_text).value();
  auto key = parse_minisign_public_key(keys_.public_text).value();
  const std::string content = test::read_file(package_).value();
  auto run = [&](const std::string& bytes, size_t piece) {
    return verify_pieces(key, sig, bytes, piece);
  };
  for (size_t piece : {size_t{1} << 20, size_t{16'384}, size_t{7}}) {
    SCOPED_TRACE(piece);
    EXPECT_TRUE(run(content, piece));
    std::string changed = content;
    // The last byte arrives only in the final update, so this checks that the tail reaches the
    // hash.
    changed.back() ^= 0x80;
    auto refused = run(changed, piece);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "the package's signature does not verify");
    // A file one byte short must fail as well, so a truncated download cannot pass.
    auto shorter = run(content.substr(0, content.size() - 1), piece);
    EXPECT_FALSE(shorter);
  }
}

// Parses the shipped key from its configuration form, checks how key ids are printed, and checks
// that malformed key files and Base64 strings are refused with the expected texts.
TEST(MinisignKeys, ConfigurationFormAndMalformedKeys) {
  // The shipped key: Base64 of a two-line key file, 152 characters.
  const std::string text =
      "untrusted comment: minisign public key B3CB7B74E3C1810D\n"
      "RWQNgcHjdHvLszz17egylIzuPYwCtkxtEsaBWU4PirnycvXJYLTgN+UZ\n";
  std::string b64 = test::base64_of(text);
  EXPECT_EQ(b64.size(), 152u);
  auto key = parse_minisign_public_key_base64(b64);
  ASSERT_TRUE(key) << key.error();
  EXPECT_EQ(minisign_key_id_text(key->key_id), "B3CB7B74E3C1810D");
  // The id bytes are read least significant first and printed in uppercase hex with leading zeros
  // dropped, so 0x0d, 0x81 followed by zeros prints as 810D.
  EXPECT_EQ(minisign_key_id_text({0x0d, 0x81, 0, 0, 0, 0, 0, 0}), "810D");
  EXPECT_EQ(minisign_key_id_text({}), "0");
  // A "\r\n" line end and a missing final newline are both accepted.
  EXPECT_TRUE(parse_minisign_public_key(
      "untrusted comment: x\r\nRWQNgcHjdHvLszz17egylIzuPYwCtkxtEsaBWU4PirnycvXJYLTgN+UZ"));
  // Each text differs from a valid file in one way: it is empty, has no comment line, has a key
  // line one character short, has one character changed at the start of the key line, or has an
  // extra line.
  const char* bad[] = {
      "",
      "RWQNgcHjdHvLszz17egylIzuPYwCtkxtEsaBWU4PirnycvXJYLTgN+UZ\n",
      "untrusted comment: x\nRWQNgcHjdHvLszz17egylIzuPYwCtkxtEsaBWU4PirnycvXJYLTgN+U\n",
      "untrusted comment: x\nRUQNgcHjdHvLszz17egylIzuPYwCtkxtEsaBWU4PirnycvXJYLTgN+UZ\n",
      "untrusted comment: x\nRWQNgcHjdHvLszz17egylIzuPYwCtkxtEsaBWU4PirnycvXJYLTgN+UZ\nextra\n",
  };
  for (const char* t : bad) {
    auto k = parse_minisign_public_key(t);
    EXPECT_FALSE(k) << t;
    if (!k) {
      EXPECT_TRUE(k.error().starts_with("invalid public key: ")) << k.error();
    }
  }
  // These errors must match exactly. 151 characters is not a whole number of Base64 groups. The
  // 1025-character case expects "too long" and not a Base64 error, so the length limit is checked
  // first.
  const std::pair<std::string, std::string> bad_base64[] = {
      {"not base64 at all", "invalid public key: not valid Base64"},
      {b64.substr(0, 151), "invalid public key: not valid Base64"},
      {"", "invalid public key: empty"},  // found by the fuzz target
      {std::string(1025, 'A'), "invalid public key: too long"},
      // Valid Base64 of something that is no key file.
      {test::base64_of("untrusted comment: x\n"),
       "invalid public key: expected a comment line and a key line"},
  };
  for (const auto& [text, want] : bad_base64) {
    auto k = parse_minisign_public_key_base64(text);
    ASSERT_FALSE(k) << text;
    EXPECT_EQ(k.error(), want) << text;
  }
}

}  // namespace
}  // namespace nimbra
