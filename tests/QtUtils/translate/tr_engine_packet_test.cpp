#include "translate/tr_engine_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "QtUtils/translate/tr_packet_writer.h"
#include "netbuf/netbuf_impl.h"
#include "support/exception_text.h"

namespace {

using vopa::netbuf;
using vopa::tr_engine;
using vopa::vopa_packet;

// The byte buffer works through a process table; these tests run without
// the rest of the runtime.
class netbuf_environment : public testing::Environment {
 public:
  void SetUp() override {
    netbuf::install(vopa::netbuf_impl::module_table());
    netbuf::init({});
  }
};
testing::Environment* const netbuf_env = testing::AddGlobalTestEnvironment(new netbuf_environment);

const std::string parse_error = "error parsing packet";
const std::string too_big = "number too big to be stored in native variable";

// Texts as a hostile packet may carry them: markup, entities, NUL bytes,
// bytes that are not UTF-8. The reader keeps them as they are.
tr_engine sample() {
  tr_engine e;
  e.seq = "2026-12-27.3";
  e.translations["gui"]["main"]["Connect"] = {{"", "Connect"}, {"de", "Verbinden"}, {"fr", "Connecter"}};
  e.translations["gui"]["main"]["Quit"] = {{"de", "Beenden"}};
  e.translations["gui"]["dialog"][std::string("a\0b", 3)] = {{"de", std::string("x\0y\xff\xfe", 5)}};
  e.translations["html"]["main"]["<b>Hi</b>"] = {
      {"de", "<b>Hallo</b><script>alert(1)</script>&amp;&#60;<a href=\"javascript:x()\">"}};
  e.aliases["a1"] = {"first", "second", "third"};
  e.aliases["<i>"] = {"", "&lt;", ""};
  e.languages["de"] = {{"NAME", "German"}, {"NATIVE", "Deutsch"}, {"PRIORITY", "200"}};
  e.languages["ar"] = {{"LAYOUT", "RTL"}, {"NAME", "<b>Arabic</b>"}};
  return e;
}

// An engine that already holds something in every field.
tr_engine earlier() {
  tr_engine e;
  e.seq = "old";
  e.translations["gui"]["old"]["Old"] = {{"", "Alt"}};
  e.aliases["old"] = {"1", "2", "3"};
  e.languages["en"] = {{"NAME", "English"}};
  e.substitutes = {{"Tesna", "Site"}};
  return e;
}

vopa::tr_packet_resources sample_resources() {
  vopa::tr_packet_resources r;
  r["icons"]["main"]["connect.png"] = netbuf::from_string(std::string("\x89PNG\0\xff", 6));
  r["icons"]["main"][""] = netbuf();
  r["sounds"]["bell"]["wav"] = netbuf::from_string("RIFF");
  return r;
}

netbuf bytes(const std::string& s) { return netbuf::from_string(s); }

netbuf concat(netbuf front, const netbuf& back) {
  front.append(back);
  return front;
}

// Fields of `sample` that a case's packet replaces in `earlier`.
enum replaced : unsigned { none = 0, aliases = 1, translations = 2, seq = 4, languages = 8 };
constexpr unsigned all_but_languages = aliases | translations | seq;
constexpr unsigned all = all_but_languages | languages;

tr_engine expected_after(unsigned fields) {
  tr_engine e = earlier();
  const tr_engine s = sample();
  if (fields & aliases) e.aliases = s.aliases;
  if (fields & translations) e.translations = s.translations;
  if (fields & seq) e.seq = s.seq;
  if (fields & languages) e.languages = s.languages;
  return e;
}

// The outer fields without any first block.
netbuf without_first_block() {
  const tr_engine s = sample();
  netbuf out;
  vopa_packet<std::string>::push(out, s.seq);
  vopa_packet<tr_engine::translation_map>::push(out, s.translations);
  qor_test::push_tr_aliases(out, s.aliases);
  return out;
}

// A map count that claims more entries than follow.
netbuf claimed_count(unsigned long long count) {
  netbuf out;
  vopa_packet<unsigned long long>::push(out, count);
  return out;
}

// A translations map whose innermost level claims `count` texts that never
// come: the entries eat the keys, the sequence string and the first block in
// front of it and then run out.
netbuf short_translations(unsigned long long count) {
  const tr_engine s = sample();
  netbuf out;
  vopa_packet<netbuf>::push(out, netbuf());
  vopa_packet<std::string>::push(out, s.seq);
  vopa_packet<std::string>::push(out, "gui");
  vopa_packet<std::string>::push(out, "main");
  vopa_packet<std::string>::push(out, "Connect");
  vopa_packet<unsigned long long>::push(out, count);
  for (int level = 0; level < 3; ++level) vopa_packet<unsigned int>::push(out, 1u);
  qor_test::push_tr_aliases(out, s.aliases);
  return out;
}

// The languages behind `front`, which stands where the second block belongs.
netbuf languages_after(netbuf front) {
  vopa_packet<tr_engine::language_map>::push(front, sample().languages);
  return front;
}

struct block_case {
  const char* name;
  netbuf packet;
  std::string failure;  // "" when the packet reads
  unsigned replaced;
  std::string left;  // what a packet that reads leaves unread
};

std::vector<block_case> block_cases() {
  using qor_test::tr_first_block;
  using qor_test::tr_packet;
  using qor_test::tr_second_block;
  const tr_engine s = sample();
  const std::string junk("\x05\xff\x01 not a packet \x81", 18);
  return {
      {"empty first block keeps the languages", tr_packet(s), "", all_but_languages, ""},
      {"first block with an empty second block", tr_packet(s, tr_first_block(s.languages)), "", all, ""},
      {"second block read, third skipped unparsed",
       tr_packet(s, tr_first_block(s.languages, tr_second_block(sample_resources(), bytes(junk)))), "",
       all, ""},
      {"bytes in front of every block are never read",
       tr_packet(s,
                 concat(bytes(junk),
                        tr_first_block(s.languages,
                                       concat(bytes(junk), tr_second_block(sample_resources())))),
                 junk),
       "", all, junk},
      {"malformed resources fail after the languages",
       tr_packet(s, tr_first_block(s.languages, concat(bytes(junk), claimed_count(3)))), parse_error, all,
       ""},
      {"third block longer than the second",
       tr_packet(s, tr_first_block(s.languages, concat(claimed_count(7), claimed_count(0)))), parse_error,
       all, ""},
      {"second block longer than the first",
       tr_packet(s, languages_after(claimed_count(9))), parse_error, all, ""},
      {"no first block", without_first_block(), parse_error, all_but_languages, ""},
      {"first block longer than the packet", concat(bytes("ab"), concat(claimed_count(3), without_first_block())),
       parse_error, all_but_languages, ""},
      {"negative first block length", concat(bytes("\x01\x81"), without_first_block()), parse_error,
       all_but_languages, ""},
      {"empty packet", netbuf(), parse_error, none, ""},
      {"translations claiming more texts than follow", short_translations(1000), parse_error, aliases, ""},
      {"translations claiming 2^64-1 texts", short_translations(~0ull), parse_error, aliases, ""},
      {"aliases claiming 2^64-1 records", claimed_count(~0ull), parse_error, none, ""},
      {"aliases count wider than 64 bits", bytes(std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x09", 10)),
       too_big, none, ""},
      {"first block length wider than 32 bits",
       concat(bytes(std::string("\x01\x01\x01\x01\x01\x05", 6)), without_first_block()), too_big,
       all_but_languages, ""},
  };
}

TEST(TrEnginePacket, BlockCases) {
  for (block_case& c : block_cases()) {
    SCOPED_TRACE(c.name);
    tr_engine engine = earlier();
    EXPECT_EQ(qor_test::failure_of([&] { vopa_packet<tr_engine>::pop(c.packet, engine); }), c.failure);
    const tr_engine expected = expected_after(c.replaced);
    EXPECT_EQ(engine.seq, expected.seq);
    EXPECT_EQ(engine.translations, expected.translations);
    EXPECT_EQ(engine.aliases, expected.aliases);
    EXPECT_EQ(engine.languages, expected.languages);
    EXPECT_EQ(engine.substitutes, earlier().substitutes);
    if (c.failure.empty()) {
      EXPECT_EQ(c.packet.to_string(), c.left);
    }
  }
}

// Every text, key and record string, hostile ones included, comes back byte
// for byte: nothing is decoded, unescaped or dropped on the way in.
TEST(TrEnginePacket, TextsComeBackAsWritten) {
  const tr_engine s = sample();
  netbuf packet = qor_test::tr_full_packet(s);
  tr_engine engine;
  vopa_packet<tr_engine>::pop(packet, engine);
  EXPECT_EQ(engine, s);
  EXPECT_EQ(engine.translations.at("html").at("main").at("<b>Hi</b>").at("de"),
            "<b>Hallo</b><script>alert(1)</script>&amp;&#60;<a href=\"javascript:x()\">");
  EXPECT_EQ(engine.translations.at("gui").at("dialog").at(std::string("a\0b", 3)).at("de"),
            std::string("x\0y\xff\xfe", 5));
  EXPECT_EQ(engine.aliases.at("<i>"), (tr_engine::alias_map{"", "&lt;", ""}));
}

// Written key then first, second, third: a reader that took the strings in
// another order would swap them.
TEST(TrEnginePacket, AliasRecordKeepsItsOrder) {
  tr_engine s;
  s.aliases["k"] = {"1", "22", "333"};
  netbuf packet = qor_test::tr_packet(s);
  tr_engine engine;
  vopa_packet<tr_engine>::pop(packet, engine);
  EXPECT_EQ(engine.aliases, s.aliases);
}

TEST(TrEnginePacket, RepeatedKeyKeepsTheFirstRead) {
  netbuf languages;
  vopa_packet<std::string>::push(languages, "de");
  vopa_packet<tr_engine::language_attributes>::push(languages, {{"NAME", "written first"}});
  vopa_packet<std::string>::push(languages, "de");
  vopa_packet<tr_engine::language_attributes>::push(languages, {{"NAME", "written last"}});
  vopa_packet<unsigned int>::push(languages, 2u);
  netbuf first;
  vopa_packet<netbuf>::push(first, netbuf());
  first.append(languages);
  netbuf packet = qor_test::tr_packet(tr_engine(), first);
  tr_engine engine = earlier();
  vopa_packet<tr_engine>::pop(packet, engine);
  EXPECT_EQ(engine.languages, (tr_engine::language_map{{"de", {{"NAME", "written last"}}}}));
}

// A packet with every block filled, cut at its end or at its front by any
// number of bytes, fails with a packet error and reads nothing out of
// bounds; the substitutes never change.
TEST(TrEnginePacket, EveryTruncationThrows) {
  const tr_engine s = sample();
  const std::string whole =
      qor_test::tr_packet(s, qor_test::tr_first_block(
                                 s.languages, qor_test::tr_second_block(sample_resources(), bytes("third"))))
          .to_string();
  for (const bool at_front : {false, true}) {
    for (std::size_t cut = 1; cut <= whole.size(); ++cut) {
      SCOPED_TRACE(testing::Message() << cut << (at_front ? " bytes off the front" : " bytes off the end"));
      netbuf packet = netbuf::from_string(at_front ? whole.substr(cut) : whole.substr(0, whole.size() - cut));
      tr_engine engine = earlier();
      const std::string failure =
          qor_test::failure_of([&] { vopa_packet<tr_engine>::pop(packet, engine); });
      EXPECT_TRUE(failure == parse_error || failure == too_big) << failure;
      EXPECT_EQ(engine.substitutes, earlier().substitutes);
    }
  }
}

}  // namespace
