/*
 * Checks reading and verifying of signed key-value files against signatures made by openssl. The
 * first tests feed text straight to kv_load_content, or through a file to kv_load_file, and look
 * at the entries, the payload and the error texts. The SignedFile tests then pass the loaded
 * entries and payload to kv_verify with a key blob. Verification works on the parsed entries, not
 * on the file's bytes, so layout may vary while a changed value may not. The key pairs come from
 * peer_keys, which makes them once and shares them between tests.
 */
#include "signed/signed_key_value_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "signed_support.h"

namespace {

using signed_test::failure_of;
using signed_test::peer_keys;
using signed_test::string_map;

// Expected for a line that has no '=' or whose key is empty after trimming.
const std::string parse_map_line_error = ":Error in 'parse_map_line'";
// Expected when the caller asks for a payload and the content holds no NUL.
const std::string kv_load_content_error = ":Error in 'kv_load_content'";

// The NUL is added as a one-character string because appending the literal "\0" would stop at its
// first byte and add nothing.
std::string with_nul(const std::string& text, const std::string& payload) {
  return text + std::string(1, '\0') + payload;
}

TEST(KvLoadContent, SplitsTextAndPayloadAtTheFirstNul) {
  // The length 12 is given because the bytes hold a NUL of their own. That NUL, the line break and
  // the '=' must all come back unchanged: only the first NUL of the content splits it, and nothing
  // after it is parsed as lines.
  const std::string payload_bytes("pay\0load\r\n=x", 12);
  const std::string content = with_nul("name=demo\r\n hash = q83v== \n\n", payload_bytes);

  string_map entries;
  std::string payload;
  vopa::kv_load_content(content, entries, &payload);
  EXPECT_EQ(entries, (string_map{{"name", "demo"}, {"hash", "q83v=="}}));
  EXPECT_EQ(payload, payload_bytes);

  string_map text_only;
  vopa::kv_load_content(content, text_only, nullptr);
  EXPECT_EQ(text_only, entries) << "without a payload wanted the bytes after the NUL are skipped";

  // The old text shows that the payload is replaced, not appended to or left alone.
  payload = "old";
  vopa::kv_load_content(with_nul("a=1\n", ""), entries, &payload);
  EXPECT_EQ(payload, "") << "a NUL at the end gives an empty payload";
}

// A line of blanks alone is an error, unlike the truly empty lines accepted above. In the third
// case the NUL is present but the text before it is bad, so the payload must still be untouched:
// the text is parsed before the payload is handed over.
TEST(KvLoadContent, BadContentThrows) {
  struct bad_case {
    std::string content;
    bool wants_payload;
    std::string error;
  };
  const std::vector<bad_case> cases = {
      {"name=demo\n", true, kv_load_content_error},
      {"", true, kv_load_content_error},
      {with_nul("a=1\nno equals sign\n", "p"), true, parse_map_line_error},
      {"a=1\n \t \n", false, parse_map_line_error},
      {"a=1\n = value\n", false, parse_map_line_error},
  };
  for (const bad_case& c : cases) {
    string_map entries;
    std::string payload = "untouched";
    EXPECT_EQ(failure_of([&] {
                vopa::kv_load_content(c.content, entries, c.wants_payload ? &payload : nullptr);
              }),
              c.error)
        << c.content;
    EXPECT_EQ(payload, "untouched") << c.content;
  }
}

TEST(KvLoadFile, ReadsTheFileThroughItsMapping) {
  qor_test::temp_folder folder;
  // The length is 3 binary bytes, a space and the 7 letters of "archive", 11 in all. The space
  // also ends the \xff escape, which would otherwise take in the 'a' as another hex digit.
  const std::string payload_bytes("\0\x01\xff archive", 11);
  // The last text line has no line feed, so the NUL alone must end the value of lib.
  qor_test::write_file(folder.file("demo.plugin"), with_nul("name=demo\nlib=demo.dylib", payload_bytes));
  qor_test::write_file(folder.file("empty.plugin"), "");

  string_map entries;
  std::string payload;
  vopa::kv_load_file(folder.file("demo.plugin"), entries, &payload);
  EXPECT_EQ(entries, (string_map{{"name", "demo"}, {"lib", "demo.dylib"}}));
  EXPECT_EQ(payload, payload_bytes);

  // An empty file loads as no entries when no payload is wanted. Asking for one fails, since there
  // is no NUL to split at.
  string_map none;
  vopa::kv_load_file(folder.file("empty.plugin"), none, nullptr);
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(failure_of([&] { vopa::kv_load_file(folder.file("empty.plugin"), none, &payload); }),
            kv_load_content_error);

  // The error must name both the step that failed and the path, so that a user can tell which file
  // is missing.
  const std::string missing = failure_of([&] { vopa::kv_load_file(folder.file("missing"), none, nullptr); });
  EXPECT_NE(missing.find("_mmap_open"), std::string::npos) << missing;
  EXPECT_NE(missing.find(folder.file("missing")), std::string::npos) << missing;
}

// The result is 1 for the exact value "development" and 0 for everything else tried here,
// including a missing entry. An unknown name therefore falls back to the release key and is not an
// error.
TEST(KvVerifyGetKey, OnlyExactlyDevelopmentNamesTheDevelopmentKey) {
  EXPECT_EQ(vopa::kv_verify_get_key({}), 0);
  EXPECT_EQ(vopa::kv_verify_get_key({{"signature_key", "development"}}), 1);
  for (const char* other : {"release", "Development", "development2", "", "dev"})
    EXPECT_EQ(vopa::kv_verify_get_key({{"signature_key", other}}), 0) << other;

  string_map parsed;
  vopa::kv_load_content("  signature_key =\tdevelopment \r\n", parsed, nullptr);
  EXPECT_EQ(vopa::kv_verify_get_key(parsed), 1) << "blanks around the value are not part of it";
}

// Comparing addresses proves that the result points into the map, so it is good only while that
// entry lives. A missing key gives nullptr.
TEST(TakeR, FindsTheStoredValueWithoutCopying) {
  const string_map entries{{"name", "demo"}};
  EXPECT_EQ(riro::take_r(entries, "name"), &entries.at("name"));
  EXPECT_EQ(riro::take_r(entries, "lib"), nullptr);
}

// A plug-in package signed by openssl with the release key, as the build
// signs it: entries that include a value with '=' signs, and a binary
// payload.
class SignedFile : public ::testing::Test {
 protected:
  // Ten binary bytes with an explicit length, since they contain NULs. "archive" is a separate
  // literal because its 'a' would otherwise be read as part of the \xff escape.
  const std::string payload_bytes = std::string("\x5d\0\0\x80\0\r\n\0=\xff", 10) + "archive";
  const string_map signed_entries = {
      {"name", "demo"}, {"lib", "libdemo.dylib"}, {"channels", "3"}, {"auto_start", "1"}, {"hash", "q83v=="}};
  // Members are initialised in the order they are declared, so this must stay below payload_bytes
  // and signed_entries, which it reads.
  const std::string signature = signed_test::signature_for(signed_entries, "release", &payload_bytes);
  const std::string& release_key = peer_keys::get().release;

  // Loads the file and checks it with key.
  bool verifies(const std::string& file, const std::string& key, bool with_payload = true) {
    // A load error passes through to the caller as an exception; only a signature that does not
    // match gives false.
    string_map entries;
    std::string payload;
    vopa::kv_load_content(file, entries, with_payload ? &payload : nullptr);
    return vopa::kv_verify(key, entries, with_payload ? &payload : nullptr);
  }
  // The signed entries and the signature line written with separator between
  // lines, each line made by line(key, value).
  std::string layout(const std::function<std::string(const std::string&, const std::string&)>& line,
                     const std::string& separator, bool reversed = false) {
    std::vector<std::string> lines;
    for (const auto& [key, value] : signed_entries) lines.push_back(line(key, value));
    lines.push_back(line("signature", signature));
    // Reversing also moves the signature line from the end to the front, so its place in the file
    // is tested too.
    if (reversed) std::reverse(lines.begin(), lines.end());
    std::string text;
    for (const std::string& l : lines) text += l + separator;
    return with_nul(text, payload_bytes);
  }
};

// Each number in the blob follows a 2-byte length, so the size is 2 + 512 + 2 + 3 = 519.
TEST_F(SignedFile, TheShippedKeyFormVerifiesOpensslsSignature) {
  EXPECT_EQ(release_key.size(), 519u) << "a 4096-bit modulus and a 3-byte exponent";
  EXPECT_TRUE(verifies(signed_test::signed_file(signed_entries, "release", &payload_bytes), release_key));
}

// The signed text is made again from the sorted map as key=value lines, so order, blanks and line
// ends of the file drop out. In the last case the later name=demo overwrites name=other before
// anything is checked.
TEST_F(SignedFile, LayoutDoesNotChangeWhatIsSigned) {
  const auto plain = [](const std::string& k, const std::string& v) { return k + "=" + v; };
  const auto padded = [](const std::string& k, const std::string& v) { return " \t" + k + "  = " + v + "\t "; };
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"as signed", layout(plain, "\n")},
      {"lines reversed", layout(plain, "\n", true)},
      {"blanks around keys and values", layout(padded, "\n")},
      {"carriage return and line feed", layout(plain, "\r\n")},
      {"lone carriage returns", layout(plain, "\r")},
      {"empty lines between", layout(plain, "\n\n\r\n")},
      {"an earlier value of a key replaced", "name=other\n" + layout(plain, "\n")},
  };
  for (const auto& c : cases) EXPECT_TRUE(verifies(c.file, release_key)) << c.name;
}

// The changes are made to the loaded entries and payload, after parsing, so each one reaches
// kv_verify exactly as written.
TEST_F(SignedFile, AnyChangeToEntriesOrPayloadBreaksTheSignature) {
  const std::string file = signed_test::signed_file(signed_entries, "release", &payload_bytes);
  string_map loaded_entries;
  std::string loaded_payload;
  vopa::kv_load_content(file, loaded_entries, &loaded_payload);
  // Without this check the refusals below would prove nothing, as a file that never verified would
  // pass them all.
  ASSERT_TRUE(vopa::kv_verify(release_key, loaded_entries, &loaded_payload));

  const struct {
    const char* name;
    std::function<void(string_map&, std::string&)> change;
  } cases[] = {
      {"payload byte", [](string_map&, std::string& p) { p[4] ^= 1; }},
      {"payload byte added", [](string_map&, std::string& p) { p += '\0'; }},
      {"payload cut", [](string_map&, std::string& p) { p.pop_back(); }},
      {"value byte", [](string_map& e, std::string&) { e["channels"] = "4"; }},
      {"'=' sign of a value", [](string_map& e, std::string&) { e["hash"] = "q83v="; }},
      {"key added", [](string_map& e, std::string&) { e["auto_dl"] = "1"; }},
      {"key removed", [](string_map& e, std::string&) { e.erase("auto_start"); }},
      {"key renamed", [](string_map& e, std::string&) { e["Name"] = e["name"]; e.erase("name"); }},
      {"signature_key added, still naming the release key",
       [](string_map& e, std::string&) { e["signature_key"] = "release"; }},
  };
  for (const auto& c : cases) {
    // Fresh copies keep one case's change from carrying over into the next.
    string_map entries = loaded_entries;
    std::string payload = loaded_payload;
    c.change(entries, payload);
    EXPECT_FALSE(vopa::kv_verify(release_key, entries, &payload)) << c.name;
  }
  EXPECT_FALSE(vopa::kv_verify(peer_keys::get().stranger, loaded_entries, &loaded_payload))
      << "another key";
}

// With no payload the signed text is "name=config\n"; with an empty one it is the same text plus a
// NUL. A null payload pointer and a pointer to an empty string must therefore stay distinct all
// the way to the check.
TEST_F(SignedFile, ThePresenceOfAPayloadIsSigned) {
  const string_map entries{{"name", "config"}};
  const std::string without = signed_test::signed_file(entries, "release");
  EXPECT_TRUE(verifies(without, release_key, false));
  EXPECT_FALSE(verifies(with_nul(without, ""), release_key)) << "an empty payload adds the NUL";

  const std::string empty_payload;
  const std::string with = signed_test::signed_file(entries, "release", &empty_payload);
  EXPECT_TRUE(verifies(with, release_key));
  EXPECT_FALSE(verifies(with, release_key, false));
}

// A file without a signature entry gives false, so callers need no exception handling for the
// plain unsigned case.
TEST_F(SignedFile, MissingSignatureIsNotVerifiedNotAnError) {
  EXPECT_FALSE(vopa::kv_verify(release_key, signed_entries, &payload_bytes));
  EXPECT_FALSE(vopa::kv_verify(release_key, {}, nullptr));
}

// There are two kinds of refusal. A signature that decodes but is too short or wrong gives false,
// even when cut in the middle of a Base64 group; one that breaks the Base64 form throws the decode
// error.
TEST_F(SignedFile, DamagedOrForeignSignaturesAreRefused) {
  const std::string text = "name=demo\n";
  const std::string good = signed_test::signature_for({{"name", "demo"}}, "release");
  std::string flipped = good;
  // Picking between two letters guarantees a real change that is still valid Base64, so the case
  // tests the signature and not the decoder.
  flipped[100] = flipped[100] == 'A' ? 'B' : 'A';
  const struct {
    const char* name;
    std::string signature;
  } cases[] = {
      {"last group cut", good.substr(0, good.size() - 4)},
      {"last character cut", good.substr(0, good.size() - 1)},
      {"half", good.substr(0, good.size() / 2)},
      {"empty", ""},
      {"one character changed", flipped},
      {"openssl dgst -sign (DigestInfo-wrapped digest)",
       peer_keys::get().openssl_signer.sign_digest_info("release", text)},
      {"signed by a stranger", signed_test::signature_for({{"name", "demo"}}, "stranger")},
  };
  ASSERT_TRUE(verifies(text + "signature=" + good, release_key, false));
  for (const auto& c : cases)
    EXPECT_FALSE(verifies(text + "signature=" + c.signature, release_key, false)) << c.name;

  // These hold characters outside the alphabet, a blank inside the value, which trimming does not
  // remove, padding at the start, and letters after padding. The last works because 512 signature
  // bytes encode to 684 characters ending in '='.
  for (const std::string& not_base64 :
       std::vector<std::string>{"****", good.substr(0, 40) + " " + good.substr(40), "=AAA",
                                good + "AAAA"}) {
    EXPECT_EQ(failure_of([&] { verifies(text + "signature=" + not_base64, release_key, false); }),
              "/riro/base64/decode:Decode error")
        << not_base64;
  }
}

TEST_F(SignedFile, OversizedLinesAreReadWholeAndStaySigned) {
  qor_test::temp_folder folder;
  // An 8 MiB value and, below, a 1 MiB key would show up a fixed line buffer or a length limit in
  // the reader.
  const std::string huge_value(8 << 20, 'v');
  const string_map entries{{"name", "demo"}, {"notes", huge_value}, {std::string(1 << 20, 'k'), "x"}};
  qor_test::write_file(folder.file("big.plugin"), signed_test::signed_file(entries, "release", &payload_bytes));

  string_map loaded;
  std::string payload;
  vopa::kv_load_file(folder.file("big.plugin"), loaded, &payload);
  EXPECT_EQ(loaded.at("notes").size(), huge_value.size());
  EXPECT_TRUE(vopa::kv_verify(release_key, loaded, &payload));
  // Changing just the last byte shows that the signature covers the long value to its end.
  loaded["notes"].back() = 'w';
  EXPECT_FALSE(vopa::kv_verify(release_key, loaded, &payload));

  qor_test::write_file(folder.file("no_equals.plugin"), "name=demo\n" + huge_value + "\n");
  string_map partial;
  EXPECT_EQ(failure_of([&] { vopa::kv_load_file(folder.file("no_equals.plugin"), partial, nullptr); }),
            parse_map_line_error);
  // Lines are stored as they are read, so entries before the bad line stay in the caller's map
  // after the throw.
  EXPECT_EQ(partial, (string_map{{"name", "demo"}}));
}

}  // namespace
