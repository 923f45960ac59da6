/*
 * Checks how connect options are stored for a product and imported back into a map, with the proxy
 * password kept in the keychain instead of the settings files. Most tests run on temporary
 * settings folders, an in-memory keychain and a captured log; the last one uses a real keyring
 * session. A test usually stores a set and then looks at it from several sides: through import, in
 * the raw settings, among the keychain's items and in the log. Two rules run through them: a value
 * the caller's map already holds wins over the stored one, and a completed store replaces the
 * previous set.
 */
#include "conn/connect_options.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/exception.h"
#include "platform/keyring_session.h"
#include "settings/config_listing.h"
#include "settings/config_paths.h"
#include "settings/config_store.h"
#include "settings/memory_secret_store.h"
#include "settings/settings_support.h"
#include "support/test_files.h"
#include "tls/log_capture.h"

namespace {

using options_t = std::map<std::string, std::string>;
using riro::CurrentUser;
using riro::LocalMachine;

// These strings are built from one another during static initialisation, which follows the order
// of declaration: product must stay above user_folder, and user_folder above password_key.
const std::string product = "QorTesna Desk";
const std::string user_folder = product + "/Connect options";
// An empty product name selects this folder, at the LocalMachine location; a named product has its
// own folder at CurrentUser.
const std::string system_folder = "AutoTransport/Connect options";
// The keychain item's account name is the path the plain setting would have, so the two places can
// be matched by one string.
const std::string password_key = user_folder + "/http_proxy_password";

// Starts from an empty map, so nothing stored is overridden and the result is the stored set
// alone.
options_t imported(const std::string& from) {
  options_t options;
  vopa::import_connect_options(options, from);
  return options;
}

// The files below root whose content holds text.
std::vector<std::string> files_holding(const std::string& root, const std::string& text) {
  std::vector<std::string> found;
  std::error_code error;
  // With the error_code forms, a root that cannot be opened or a failing step ends the walk
  // instead of throwing, and what was found up to then is returned.
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error)) {
    if (it->is_regular_file() && qor_test::read_file(it->path()).find(text) != std::string::npos)
      found.push_back(it->path());
  }
  return found;
}

// A plain password setting as earlier versions wrote it.
void store_legacy_password(const std::string& folder, riro::StorageLocation location,
                           const std::string& password) {
  // Writes the setting directly, because store_connect_options would put the password into the
  // keychain.
  riro::set_config_string_ex(location, folder + "/http_proxy_password", password, riro::Persistent);
}

// Asks the settings alone; a password that is only in the keychain gives false here.
bool legacy_password_file_exists(const std::string& folder, riro::StorageLocation location) {
  return riro::exists_config_storage(location, folder + "/http_proxy_password");
}

class ConnectOptions : public testing::Test {
 protected:
  // The hook is set through a free function and would outlast the test. Resetting it here also
  // covers a test that ends early, which would otherwise leave the next test's stores being
  // stopped.
  ~ConnectOptions() override { vopa::set_connect_options_removal_hook(nullptr); }

  // Keyed by service and account, as in {"Kestrovan", password_key}. The map is a copy, so it
  // shows the items at the time of the call.
  std::map<settings_test::memory_secret_store::name, std::string> items() {
    return keychain.store().items();
  }

  // gtest builds a new fixture object for each test, so settings, keychain items and log lines do
  // not carry over from one test to the next.
  settings_test::temp_config_dirs dirs;
  settings_test::scoped_memory_keychain keychain;
  log_capture log;
};

TEST_F(ConnectOptions, ImportAddsOnlyWhatTheMapLacks) {
  vopa::store_connect_options({{"force", "https"}, {"mtu", "1400"}, {"http", "1"}}, product);
  // A value stored empty (the store never writes one) is skipped.
  qor_test::write_file(riro::get_config_dir_ex(CurrentUser, user_folder + "/proxy"), "");
  // Drops what the store above logged, so that the comparison below sees the import's lines alone.
  log.clear();

  // An empty value still counts as given: mtu stays "" although 1400 is stored. Of the stored
  // options, force is the one that has a value and is missing here.
  options_t options{{"mtu", ""}, {"http", "0"}, {"connect", "relay.example.com"}};
  vopa::import_connect_options(options, product);
  EXPECT_EQ(options,
            (options_t{
                {"connect", "relay.example.com"}, {"force", "https"}, {"http", "0"}, {"mtu", ""}}));
  // The count is 4, not 3, because the empty proxy setting is listed too before it is skipped. The
  // lines come in the order of the option names.
  const std::vector<std::string> expected_lines = {
      "connect options: importing 4 options for product [QorTesna Desk]",
      "connect options:  .. using [force]=[https]",
      "connect options:  .. ignoring [http]=[1], using specified: [0]",
      "connect options:  .. ignoring [mtu]=[1400], using specified: []",
      "connect options:  .. ignoring [proxy]=[]",
  };
  EXPECT_EQ(log.matching("connect options: "), expected_lines);
}

TEST_F(ConnectOptions, ProductChoosesUserOrSystemSettings) {
  const struct {
    std::string product;
    riro::StorageLocation location;
    std::string folder;
    options_t options;
  } cases[] = {
      {product, CurrentUser, user_folder, {{"force", "tcp"}, {"httpt_port", "7615"}}},
      {"", LocalMachine, system_folder, {{"force", "https"}, {"http_proxy", "proxy:3128"}}},
  };
  // Both sets are stored before either is read, so a store that touched the other location's
  // settings would show in the checks below.
  for (const auto& c : cases) vopa::store_connect_options(c.options, c.product);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    for (const auto& [name, value] : c.options)
      EXPECT_EQ(riro::get_config_string_ex(c.location, c.folder + "/" + name, nullptr), value);
    EXPECT_EQ(imported(c.product), c.options);
  }
  EXPECT_TRUE(imported("Other Product").empty());
  EXPECT_EQ(log.matching("importing").size(), 2u) << "nothing stored, nothing logged";
}

TEST_F(ConnectOptions, StoreReplacesTheWholeSet) {
  vopa::store_connect_options(
      {{"force", "https"}, {"mtu", "1400"}, {"http_proxy_password", "old secret"}}, product);
  // Sub-keys are no options; a store removes them with the rest.
  riro::set_config_string_ex(CurrentUser, user_folder + "/stale\\inner", "x", riro::Persistent);

  // An empty value is not written, so http leaves no setting behind and force is all that remains
  // of the two.
  vopa::store_connect_options({{"http", ""}, {"force", "tcp"}}, product);
  EXPECT_EQ(imported(product), (options_t{{"force", "tcp"}}));
  EXPECT_FALSE(riro::exists_config_storage(CurrentUser, user_folder + "/stale"));
  EXPECT_FALSE(riro::exists_config_storage(CurrentUser, user_folder + "/http"));
  EXPECT_TRUE(items().empty()) << "a set without a password removes the keychain's";
}

// Serves as the removal hook: it breaks a store off after the new values are written and before
// the old ones are removed.
[[noreturn]] void stop_store() { throw vopa::exception("store stopped"); }

TEST_F(ConnectOptions, InterruptedStoreLosesNoValue) {
  vopa::store_connect_options(
      {{"force", "https"}, {"mtu", "1400"}, {"http_proxy_password", "old secret"}}, product);
  // Has to come after the store above, since a completed store removes a plain password setting.
  store_legacy_password(user_folder, CurrentUser, "legacy secret");

  vopa::set_connect_options_removal_hook(&stop_store);
  EXPECT_THROW(
      vopa::store_connect_options(
          {{"force", "tcp"}, {"http", "1"}, {"http_proxy_password", "new secret"}}, product),
      vopa::exception);
  // Reads the raw settings, as import would hide where a value comes from. mtu is left from the
  // old set, and the password listed is the plain one, because the new one went to the keychain.
  options_t stored;
  riro::list_config_values_ex(CurrentUser, user_folder, stored);
  EXPECT_EQ(stored, (options_t{{"force", "tcp"},
                               {"http", "1"},
                               {"mtu", "1400"},
                               {"http_proxy_password", "legacy secret"}}))
      << "the new values are written, the old ones not yet removed";
  EXPECT_EQ(items().at({"Kestrovan", password_key}), "new secret");

  // The same store, now allowed to finish, needs no clean-up first: it removes mtu and the plain
  // password that the stopped one left.
  vopa::set_connect_options_removal_hook(nullptr);
  vopa::store_connect_options(
      {{"force", "tcp"}, {"http", "1"}, {"http_proxy_password", "new secret"}}, product);
  // Emptied so that entries from the first listing cannot pass for settings that are still there.
  stored.clear();
  riro::list_config_values_ex(CurrentUser, user_folder, stored);
  EXPECT_EQ(stored, (options_t{{"force", "tcp"}, {"http", "1"}}));
  EXPECT_EQ(imported(product),
            (options_t{{"force", "tcp"}, {"http", "1"}, {"http_proxy_password", "new secret"}}));
}

TEST_F(ConnectOptions, PasswordLivesInTheKeychainOnly) {
  for (const std::string& from : {product, std::string()}) {
    SCOPED_TRACE(from);
    const std::string folder = from.empty() ? system_folder : user_folder;
    const riro::StorageLocation location = from.empty() ? LocalMachine : CurrentUser;
    vopa::store_connect_options({{"force", "https"}, {"http_proxy_password", "hunter2"}}, from);
    EXPECT_EQ(items().at({"Kestrovan", folder + "/http_proxy_password"}), "hunter2");
    EXPECT_FALSE(legacy_password_file_exists(folder, location));

    options_t options = imported(from);
    EXPECT_EQ(options, (options_t{{"force", "https"}, {"http_proxy_password", "hunter2"}}));
    // The caller's map now brings its own password, which import must keep although the keychain
    // holds "hunter2".
    options = {{"http_proxy_password", "typed"}};
    vopa::import_connect_options(options, from);
    EXPECT_EQ(options.at("http_proxy_password"), "typed") << "a given password wins";
  }
  // Two rounds, each with one import that takes the keychain's password and one that keeps the
  // typed one, make two lines of either kind. The brackets stay empty because password values are
  // left out of the log.
  EXPECT_EQ(log.matching(" .. using [http_proxy_password]=[]").size(), 2u);
  EXPECT_EQ(log.matching(" .. ignoring [http_proxy_password]=[], using specified: []").size(), 2u);
  EXPECT_TRUE(files_holding(dirs.system(), "hunter2").empty());
  EXPECT_TRUE(files_holding(dirs.user(), "hunter2").empty());
  EXPECT_TRUE(log.matching("hunter2").empty());
  EXPECT_TRUE(log.matching("typed").empty());
}

TEST_F(ConnectOptions, LegacyPlainPasswordMovesToTheKeychainAtTheNextStore) {
  vopa::store_connect_options({{"force", "https"}}, product);
  store_legacy_password(user_folder, CurrentUser, "legacy secret");
  // The two places now hold different passwords, so the checks below can tell which one import
  // took and which one the store kept.
  keychain.store().put("Kestrovan", password_key, "keychain secret");

  options_t options = imported(product);
  EXPECT_EQ(options.at("http_proxy_password"), "legacy secret") << "the plain setting comes first";
  // The imported set carries the plain password, so storing it replaces the keychain's item and
  // removes the setting. That is the whole move; there is no separate migration call.
  vopa::store_connect_options(options, product);
  EXPECT_FALSE(legacy_password_file_exists(user_folder, CurrentUser));
  EXPECT_EQ(items().at({"Kestrovan", password_key}), "legacy secret");
  EXPECT_EQ(imported(product), options);

  // A store that drops the password removes a plain setting as well.
  store_legacy_password(user_folder, CurrentUser, "legacy secret");
  vopa::store_connect_options({{"force", "tcp"}}, product);
  EXPECT_FALSE(legacy_password_file_exists(user_folder, CurrentUser));
  EXPECT_TRUE(files_holding(dirs.user(), "legacy secret").empty());
  EXPECT_TRUE(log.matching("legacy secret").empty());
}

// The caller gets an exception, yet the options besides the password are already stored. The
// password does not fall back to a settings file when the keychain refuses it.
TEST_F(ConnectOptions, KeychainRefusingThePasswordFailsTheStore) {
  keychain.store().refuse_changes("keyring is locked");
  try {
    vopa::store_connect_options({{"force", "https"}, {"http_proxy_password", "hunter2"}}, product);
    ADD_FAILURE() << "no exception";
  } catch (const vopa::exception& e) {
    EXPECT_STREQ(e.what(), ":Error in 'store_connect_options'");
  }
  EXPECT_EQ(imported(product), (options_t{{"force", "https"}})) << "the rest is stored";
  EXPECT_TRUE(files_holding(dirs.user(), "hunter2").empty());
}

TEST_F(ConnectOptions, ImportSwallowsKeychainErrors) {
  vopa::store_connect_options({{"force", "https"}}, product);
  // Set after the store, which uses the keychain as well, even for a set without a password: it
  // removes the old item there.
  keychain.store().fail_everything("no D-Bus session bus");
  options_t options{{"mtu", "1200"}};
  EXPECT_NO_THROW(vopa::import_connect_options(options, product));
  // A keychain that cannot be read costs the import no more than the password; force still comes
  // from the settings.
  EXPECT_EQ(options, (options_t{{"force", "https"}, {"mtu", "1200"}}));
}

// The desktop keychain itself, in a session of the test's own: the user's
// settings in its temporary HOME, the system's in a temporary folder.
class ConnectOptionsKeyring : public testing::Test {
 protected:
  // This sits in SetUp and not in a constructor because ASSERT macros return from the function,
  // which a constructor does not allow. After a fatal failure here gtest skips the test body.
  void SetUp() override {
    ASSERT_TRUE(session.start_keyring());
    // The empty second argument keeps the user's folder at its default below HOME, which the
    // session has made a temporary one.
    riro::set_config_dirs(system_dir.path(), "");
  }
  // Runs before the members are destroyed, so the settings no longer point at system_dir when that
  // folder goes away.
  ~ConnectOptionsKeyring() override { riro::set_config_dirs("", ""); }

  keyring_test::keyring_session session;
  qor_test::temp_folder system_dir;
  log_capture log;
};

TEST_F(ConnectOptionsKeyring, RoundTripKeepsThePasswordOutOfFilesAndLog) {
  // An ASSERT, so that nothing is stored unless the user's folder really lies inside the session's
  // temporary HOME.
  ASSERT_EQ(riro::get_config_dir_ex(CurrentUser), session.root() + "/home/.kestrovan/");
  const options_t stored = {{"force", "https_proxy"},
                            {"http_proxy", "proxy.example.com:3128"},
                            {"http_proxy_user", "alice"},
                            {"http_proxy_password", "Correct Horse 7"}};
  for (const std::string& from : {product, std::string()}) {
    SCOPED_TRACE(from);
    vopa::store_connect_options(stored, from);
    EXPECT_EQ(imported(from), stored);
  }
  // A legacy plain password is imported and then moved by the store.
  store_legacy_password(user_folder, CurrentUser, "Legacy Horse 8");
  options_t options = imported(product);
  EXPECT_EQ(options.at("http_proxy_password"), "Legacy Horse 8");
  vopa::store_connect_options(options, product);
  EXPECT_FALSE(legacy_password_file_exists(user_folder, CurrentUser));
  EXPECT_EQ(imported(product), options);
  // Looks the item up with a separate program, which shows that it is in the desktop keyring under
  // these two attributes and not just readable by the code that wrote it.
  EXPECT_EQ(
      keyring_test::run({"secret-tool", "lookup", "service", "Kestrovan", "account", password_key})
          .output,
      "Legacy Horse 8");

  // "Horse" occurs in both passwords, so one search covers the two. Finding "alice" first proves
  // that the search reaches the stored settings; without it an empty result would mean little.
  for (const std::string& root : {riro::get_config_dir_ex(CurrentUser), system_dir.path()}) {
    EXPECT_FALSE(files_holding(root, "alice").empty()) << root << ": the settings are there";
    EXPECT_TRUE(files_holding(root, "Horse").empty()) << root;
  }
  EXPECT_FALSE(log.matching("connect options:  .. using [http_proxy_user]=[alice]").empty());
  EXPECT_TRUE(log.matching("Horse").empty());
}

}  // namespace
