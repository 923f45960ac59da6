// The relay's update-check services on their own: which files of a folder
// they hand out, the sequence string they read from a translations packet,
// how they take malformed and unknown messages, and the command line that
// names their folders.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/exception_text.h"
#include "support/hex_text.h"
#include "support/test_files.h"
#include "tests/tools/relay/upgrade_services_fixture.h"
#include "tools/relay/folder_files.h"
#include "tools/relay/program_options.h"
#include "tools/relay/translations_seq.h"

namespace standin {
namespace {

using qor_test::bytes;

TEST(FolderFiles, OnlyPlainFilesWithPlainNamesAreServed) {
  qor_test::temp_folder folder;
  qor_test::temp_folder elsewhere;
  qor_test::write_file(folder.file("a.so"), "abc");
  qor_test::write_file(folder.file("Z_1-2"), "");
  qor_test::write_file(folder.file(".hidden"), "h");
  qor_test::write_file(folder.file("with space"), "s");
  std::filesystem::create_directory(folder.file("sub"));
  qor_test::write_file(folder.file("sub/inner"), "i");
  qor_test::write_file(elsewhere.file("secret"), "secret");
  // One link leads out of the folder and the other to a.so beside it, which is itself served. Both
  // must be refused, so what counts is that the entry is a link, not where it leads.
  ASSERT_EQ(::symlink(elsewhere.file("secret").c_str(), folder.file("link").c_str()), 0);
  ASSERT_EQ(::symlink("a.so", folder.file("alias").c_str()), 0);

  std::vector<std::string> listed;
  for (const folder_file& file : servable_files(folder.path()))
    listed.push_back(file.name + " " + std::to_string(file.size));
  // The order is by byte value: "Z" (0x5a) comes before "a" (0x61). The empty file is listed too,
  // with size 0.
  EXPECT_EQ(listed, (std::vector<std::string>{"Z_1-2 0", "a.so 3"}));

  EXPECT_EQ(read_servable_file(folder.path(), "a.so").value_or("(none)"), "abc");
  // The last name is six bytes long with a zero byte after "a.so". Taken as a C string it would
  // name the served file, so the whole string has to be judged. The path with "../" and the
  // absolute one try to reach the other folder's file.
  const std::string refused[] = {
      "link", "alias", "sub", "sub/inner", ".hidden", "with space", "", ".", "..",
      "../" + std::filesystem::path(elsewhere.path()).filename().string() + "/secret",
      elsewhere.file("secret"), "missing", std::string(256, 'a'), std::string("a.so\0x", 6)};
  for (const std::string& name : refused)
    EXPECT_FALSE(read_servable_file(folder.path(), name)) << name;
  // An empty folder name and a folder that does not exist both give an empty list, not an
  // exception.
  EXPECT_TRUE(servable_files("").empty());
  EXPECT_TRUE(servable_files(folder.file("missing")).empty());
  EXPECT_FALSE(read_servable_file("", "a.so"));
}

// Fields are read from the end, so the last push is the first value read: the alias count, the
// aliases, the texts, then the sequence string. Whatever `front` holds lies beyond that.
std::string packet_with_seq(const std::string& front, const std::string& seq) {
  std::string packet = front;
  vopa::vopa_packet<std::string>::push(packet, std::string());  // block 1
  vopa::vopa_packet<std::string>::push(packet, seq);
  using texts = std::map<std::string, std::map<std::string, std::map<std::string, std::map<std::string, std::string>>>>;
  vopa::vopa_packet<texts>::push(packet, texts{{"o", {{"c", {{"s", {{"de", "t"}, {"fr", "u"}}}}}}}});
  // Eight strings make two aliases of four strings each, which is why the count pushed after them
  // is 2. The empty ones are still fields and take a byte each.
  for (const char* alias : {"a1", "x", "y", "z", "a2", "", "", ""})
    vopa::vopa_packet<std::string>::push(packet, std::string(alias));
  vopa::vopa_packet<unsigned int>::push(packet, 2);
  return packet;
}

TEST(TranslationsSeq, IsReadFromTheEndAndNothingInFrontIsRead) {
  EXPECT_EQ(translations_seq(packet_with_seq("", "seq-1")), "seq-1");
  EXPECT_EQ(translations_seq(packet_with_seq(bytes("ff ff ff"), "")), "");
  const std::string whole = packet_with_seq("", "seq-1");
  // Block 1 lies in front of the sequence string: losing it costs nothing.
  const std::size_t block = 1;
  // Block 1 is an empty string, a single 00 byte, so a drop of 1 would still leave the sequence
  // string whole. From 2 on the cut goes into that string or past it, up to the empty packet, and
  // each such read must fail.
  for (std::size_t drop = block + 1; drop <= whole.size(); ++drop)
    EXPECT_NE(qor_test::failure_of([&] { translations_seq(whole.substr(drop)); }), "") << drop;
  // Cut at the end, the aliases read from other fields: a packet error or
  // some string, never more.
  for (std::size_t keep = 0; keep < whole.size(); ++keep) {
    const std::string failure = qor_test::failure_of([&] { translations_seq(whole.substr(0, keep)); });
    EXPECT_TRUE(failure.empty() || failure == vopa::packet_parse_e ||
                failure == vopa::packet_number_too_big_e)
        << keep;
  }
  // A lone alias count, eight bytes and their byte count 08, with no strings in front of it. The
  // read must end in a packet error, not in an empty sequence string.
  EXPECT_EQ(qor_test::failure_of([] { translations_seq(bytes("00 00 00 00 00 00 00 40 08")); }),
            vopa::packet_parse_e);
}

TEST(UpgradeServices, AMessageThatDoesNotDecodeEndsTheChannelAndAnUnknownOneIsIgnored) {
  qor_test::temp_folder folder;
  relay_test::upgrade_service_bench bench(folder.path(), folder.path());
  std::string unknown;
  vopa::vopa_packet<std::string>::push(unknown, std::string("nothing-known"));
  const struct {
    const char* service;
    std::string command;
  } cases[] = {
      {"PLUGINS_LIST", "list"},
      {"PLUGINS2", "download"},
      {"PROGRAMS_LIST", "start-boot"},
      {"PROGRAMS_LIST", "get-translations"},
      {"TRANSLATIONS", "download"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + c.command);
    // The case before left its channel ended with a failure, so each case gets a fresh one, put in
    // place before its service is opened.
    bench.channel = std::make_shared<relay_test::recording_channel>(2);
    std::unique_ptr<mux_service> service = bench.open(c.service);
    service->received(*bench.channel, unknown);
    EXPECT_TRUE(bench.channel->replies.empty());
    EXPECT_FALSE(bench.channel->ended);
    std::string truncated;
    // The command alone, without the fields that should lie in front of it: the service recognises
    // the command and then fails on the first missing field.
    vopa::vopa_packet<std::string>::push(truncated, c.command);
    service->received(*bench.channel, truncated);
    EXPECT_EQ(bench.channel->failure, vopa::packet_parse_e);
    // A message that comes after the end must be dropped without touching the channel, which
    // `used_after_end` would show.
    service->received(*bench.channel, truncated);
    EXPECT_TRUE(bench.channel->replies.empty());
    EXPECT_FALSE(bench.channel->used_after_end);
  }
  // The program channel takes anything and answers nothing.
  std::unique_ptr<mux_service> programs = bench.open("PROGRAMS");
  programs->received(*bench.channel, bytes("ff"));
  EXPECT_TRUE(bench.channel->replies.empty());
}

TEST(UpgradeServices, ProgramsFolderIsGivenOnTheCommandLine) {
  EXPECT_EQ(program_options::parse({"--programs", "/p"}).programs, "/p");
  EXPECT_EQ(program_options::parse({}).programs, "");
  // Only leaving the option out gives an empty folder name; naming it without a value, or with an
  // empty one, is an error. The size printed on failure, 1 or 2, tells the two cases apart.
  for (const std::vector<std::string>& refused :
       {std::vector<std::string>{"--programs"}, std::vector<std::string>{"--programs", ""}})
    EXPECT_THROW(program_options::parse(refused), vopa::exception) << refused.size();
}

}  // namespace
}  // namespace standin
