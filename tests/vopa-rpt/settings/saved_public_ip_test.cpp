// The public IP address the relay transport remembers per relay domain, kept
// in the user's settings.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "conn/relay_target.h"
#include "settings/config_store.h"
#include "settings/settings_support.h"

namespace {

using qor_test::read_file;

class SavedPublicIp : public testing::Test {
 protected:
  settings_test::temp_config_dirs dirs;
};

TEST_F(SavedPublicIp, StoredPerDomainInTheUserSettings) {
  vopa::save_my_ip("geo*.example.com", "10.1.2.3");

  const std::string file = dirs.user() + "AutoTransport/Last+public+IP/%2eexample%2ecom";
  EXPECT_EQ(read_file(file), "10.1.2.3");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(riro::get_config_string_ex(riro::CurrentUser, "AutoTransport/Last public IP/.example.com",
                                       nullptr),
            "10.1.2.3");
  EXPECT_FALSE(riro::exists_config_storage(riro::LocalMachine, "AutoTransport"));

  // Any pattern of the same domain finds it; other domains have none.
  EXPECT_EQ(vopa::my_saved_ip("geo*.example.com"), "10.1.2.3");
  EXPECT_EQ(vopa::my_saved_ip("relay*x.example.com"), "10.1.2.3");
  EXPECT_EQ(vopa::my_saved_ip("geo*.example.org"), "");
}

TEST_F(SavedPublicIp, NewAddressReplacesTheOld) {
  vopa::save_my_ip("geo*.example.com", "10.1.2.3");
  vopa::save_my_ip("geo*.example.com", "2001:db8::1");
  EXPECT_EQ(vopa::my_saved_ip("geo*.example.com"), "2001:db8::1");
}

TEST_F(SavedPublicIp, NothingStoredReadsEmpty) { EXPECT_EQ(vopa::my_saved_ip("geo*.example.com"), ""); }

TEST_F(SavedPublicIp, StarBecomesTheLabelOfTheSavedAddress) {
  vopa::save_my_ip("relay*.example.com", "10.1.2.3");
  const std::string host = vopa::expand_star("relay*.example.com", "relay*.example.com");
  // "myip", two letters per byte of 10.1.2.3, then 4 random letters.
  ASSERT_EQ(host.size(), std::string("relaymyipakabacad1234.example.com").size()) << host;
  EXPECT_EQ(host.substr(0, 17), "relaymyipakabacad");
  EXPECT_EQ(host.substr(21), ".example.com");
}

}  // namespace
