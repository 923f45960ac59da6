// The relay's plug-in list: package headers read by its own reader, one
// entry per package file with its size and a stable ticket, the fields a
// test overrides, and the list as control call 29 answers it on the wire.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "support/hex_text.h"
#include "support/relay_test_state.h"
#include "support/test_files.h"
#include "tests/tools/relay/session_test_peer.h"
#include "tools/relay/package_header.h"
#include "tools/relay/plugin_catalogue.h"
#include "tools/relay/qorrpc_service.h"
#include "tools/relay/relay_sessions.h"
#include "tools/relay/relay_standin.h"

namespace standin {
namespace {

using namespace std::string_literals;
using entry = plugin_catalogue::entry;
namespace wire = relay_test::wire;

// The whole optional is compared, so a refused package (nullopt) and a header that was read but
// holds no fields (an empty map) count as different results.
TEST(PackageHeader, ReadsTheLinesUpToTheFirstNul) {
  using header = std::map<std::string, std::string>;
  const struct {
    const char* name;
    // Packages with a NUL inside are written with the s suffix, which keeps the literal's full
    // length. Without it the conversion to std::string would stop at the first NUL and the case
    // would test a header with no end.
    std::string package;
    std::optional<header> read;
  } cases[] = {
      {"each line end, blanks trimmed, '=' in a value",
       "name=probe\r\nversion = 1.0\rchannels\t=talk,echo \n\nsignature=ab==\n\0pay=x\n"s,
       header{{"name", "probe"}, {"version", "1.0"}, {"channels", "talk,echo"}, {"signature", "ab=="}}},
      {"a later key wins", "name=a\nname=b\0"s, header{{"name", "b"}}},
      {"a value may be empty", "lib=\0"s, header{{"lib", ""}}},
      {"nothing before the NUL", "\0payload"s, header{}},
      {"no NUL", "name=a\n", std::nullopt},
      {"a line without '='", "name=a\nbroken\n\0"s, std::nullopt},
      {"a line of blanks", "name=a\n  \t\n\0"s, std::nullopt},
      {"an empty key", " = x\0"s, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(read_package_header(c.package), c.read);
  }
}

// A package: its header lines, the NUL, a payload that looks like a header.
std::string package(const std::string& lines) { return lines + std::string(1, '\0') + "name=payload\n"; }

class catalogue_folder : public ::testing::Test {
 protected:
  // Every file here but two has one reason to stay off the list: a wrong extension, no NUL, a
  // leading dot, or being a link. Only alpha.plugin and beta.plugin become entries.
  void SetUp() override {
    qor_test::write_file(folder.file("alpha.plugin"), package("name=alpha\nversion=1.0\nsignature=c2ln"));
    // These two fields collide with the ones the relay works out itself, so the list shows which
    // side wins.
    qor_test::write_file(folder.file("beta.plugin"), package("name=beta\nsize=7\ndownload_ticket=beta.plugin"));
    qor_test::write_file(folder.file("notes.txt"), package("name=notes"));
    qor_test::write_file(folder.file("broken.plugin"), "name=broken, no NUL");
    qor_test::write_file(folder.file(".hidden.plugin"), package("name=hidden"));
    // The link points at a valid package, so following it would show up as one entry more. A
    // failed assertion in SetUp also keeps the test body from running on a half-made folder.
    ASSERT_EQ(::symlink(folder.file("alpha.plugin").c_str(), folder.file("link.plugin").c_str()), 0);
  }
  qor_test::temp_folder folder;
};

TEST_F(catalogue_folder, ListsEachPackageWithItsHeaderSizeAndTicket) {
  const plugin_catalogue catalogue(folder.path());
  // The size is that of the whole file, payload included: 37 bytes of header lines, the NUL and 13
  // bytes of payload make 51 for alpha.
  const std::string alpha_size = std::to_string(package("name=alpha\nversion=1.0\nsignature=c2ln").size());
  const std::string beta_size = std::to_string(package("name=beta\nsize=7\ndownload_ticket=beta.plugin").size());
  // The file's own "size" and "download_ticket" give way to the relay's.
  const std::vector<entry> expected = {
      {{"name", "alpha"}, {"version", "1.0"}, {"signature", "c2ln"}, {"size", alpha_size},
       {"download_ticket", "aa700ccf0c4a967d52416972affe9204"}},
      {{"name", "beta"}, {"size", beta_size}, {"download_ticket", "acdd2dbba257a3e43c694cb887e03f63"}},
  };
  // Comparing vectors fixes the order as well: alpha stands before beta.
  EXPECT_EQ(catalogue.entries(), expected);
  // Another relay on the same folder hands out the same tickets.
  EXPECT_EQ(plugin_catalogue(folder.path()).entries(), expected);

  EXPECT_EQ(catalogue.file_of_ticket("aa700ccf0c4a967d52416972affe9204"), "alpha.plugin");
  EXPECT_EQ(catalogue.file_of_ticket("acdd2dbba257a3e43c694cb887e03f63"), "beta.plugin");
  // None of these is the ticket of a listed package: a bare file name, tickets worked out for a
  // text file and for a link that the list leaves out, and the empty string.
  for (const std::string& other : {std::string("alpha.plugin"), plugin_catalogue::ticket_of("notes.txt"),
                                   plugin_catalogue::ticket_of("link.plugin"), std::string()})
    EXPECT_EQ(catalogue.file_of_ticket(other), std::nullopt) << other;

  // No folder and a folder that does not exist both give an empty list, not a failure.
  EXPECT_EQ(plugin_catalogue("").entries(), std::vector<entry>{});
  EXPECT_EQ(plugin_catalogue(folder.file("missing")).entries(), std::vector<entry>{});
}

TEST_F(catalogue_folder, OverridesChangeTheListOnly) {
  plugin_catalogue catalogue(folder.path());
  const std::string alpha_ticket = plugin_catalogue::ticket_of("alpha.plugin");
  EXPECT_TRUE(catalogue.set_field("alpha.plugin", "size", "99999999999"));
  EXPECT_TRUE(catalogue.set_field("alpha.plugin", "download_ticket", "../alpha.plugin"));
  // No value removes the field, while the empty string in the next call keeps the field with an
  // empty value.
  EXPECT_TRUE(catalogue.set_field("alpha.plugin", "signature", std::nullopt));
  EXPECT_TRUE(catalogue.set_field("alpha.plugin", "auto_start", ""));
  // set_field changes only what is listed: notes.txt is in the folder but is no entry, and
  // ghost.plugin becomes one only through add_entry below.
  EXPECT_FALSE(catalogue.set_field("notes.txt", "name", "x"));
  EXPECT_FALSE(catalogue.set_field("ghost.plugin", "name", "x"));
  // A name can be listed once, whether it came from the folder, as here, or from an earlier
  // add_entry.
  EXPECT_FALSE(catalogue.add_entry("beta.plugin"));
  EXPECT_TRUE(catalogue.add_entry("ghost.plugin"));
  EXPECT_FALSE(catalogue.add_entry("ghost.plugin"));
  EXPECT_TRUE(catalogue.set_field("ghost.plugin", "name", "ghost"));

  const std::vector<entry> list = catalogue.entries();
  // Fatal, because the lines below index the list up to 2.
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0], (entry{{"name", "alpha"}, {"version", "1.0"}, {"size", "99999999999"},
                            {"download_ticket", "../alpha.plugin"}, {"auto_start", ""}}));
  EXPECT_EQ(list[1].at("name"), "beta");
  // An added entry starts with its ticket alone; there is no file to take a size or header from.
  EXPECT_EQ(list[2], (entry{{"name", "ghost"}, {"download_ticket", plugin_catalogue::ticket_of("ghost.plugin")}}));
  // Downloads still go by the file's own ticket; the added entry names no file.
  EXPECT_EQ(catalogue.file_of_ticket(alpha_ticket), "alpha.plugin");
  EXPECT_EQ(catalogue.file_of_ticket("../alpha.plugin"), std::nullopt);
  EXPECT_EQ(catalogue.file_of_ticket(plugin_catalogue::ticket_of("ghost.plugin")), std::nullopt);
}

// The reply of call 29 written with the test's own encoder: the entries as
// a vector of maps, the first entry read first, then the status 3.
std::string list_reply(const std::vector<std::vector<std::pair<std::string, std::string>>>& sorted) {
  std::string bytes;
  // The wire is read from its end, so the maps go out last entry first. For alpha, beta and ghost
  // the bytes are ghost, beta, alpha, the count 3 and the status 3.
  for (auto each = sorted.rbegin(); each != sorted.rend(); ++each) bytes += wire::map(*each);
  return bytes + wire::number(sorted.size()) + wire::number(3);
}

TEST_F(catalogue_folder, CallTwentyNineAnswersTheListOnTheWire) {
  plugin_catalogue catalogue(folder.path());
  relay_sessions sessions;
  relay_standin_options options;
  options.credentials = qor_test::relay_test_credentials();
  mux_settings mux;
  // The service gets the catalogue by address, so the catalogue is declared before the relay and
  // outlives it. The service must be in mux before mux is assigned to the options.
  add_qorrpc_service(mux.services, sessions, qorrpc_answer::plain, {.catalogue = &catalogue});
  options.mux = mux;
  relay_standin relay(options);
  relay_test::session_peer peer(relay.port(), qor_test::relay_test_credentials().ca_certificate);

  // Both changes come after the relay has started, so the reply must be built from the catalogue
  // as it stands when the call arrives.
  ASSERT_TRUE(catalogue.set_field("beta.plugin", "size", "-1"));
  ASSERT_TRUE(catalogue.add_entry("ghost.plugin"));
  const std::string alpha_size = std::to_string(package("name=alpha\nversion=1.0\nsignature=c2ln").size());
  // Both sides are turned into hex so that a mismatch in binary bytes can be read. The fields of
  // each row stand in key order, as a std::map yields them.
  EXPECT_EQ(qor_test::hex(peer.call(wire::call(29))),
            qor_test::hex(list_reply({
                {{"download_ticket", "aa700ccf0c4a967d52416972affe9204"}, {"name", "alpha"},
                 {"signature", "c2ln"}, {"size", alpha_size}, {"version", "1.0"}},
                {{"download_ticket", "acdd2dbba257a3e43c694cb887e03f63"}, {"name", "beta"}, {"size", "-1"}},
                {{"download_ticket", "1b2cd2b7e57cf8b318bc888a79debfbc"}},
            })));
}

}  // namespace
}  // namespace standin
