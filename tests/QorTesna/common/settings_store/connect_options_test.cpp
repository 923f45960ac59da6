// Connect options through the settings store: the system's and the user's
// stored sets, the user's holding only what differs, the password in the
// keychain and never in a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "config_init/builtin_info.h"
#include "conn/connect_options.h"
#include "netbuf/netbuf.h"
#include "platform/keyring_session.h"
#include "settings/config_paths.h"
#include "settings_fixture.h"
#include "support/test_files.h"

namespace {

using qor_tesna::settings;

using options_t = std::map<std::string, std::string>;
using plugin_abi::settings_origin;
using settings_fixture::json;

// Writes connect options through a settings view, then checks them from outside it: in the stored
// sets, the files, the log and the keychain. Both fixtures register the "connect" schema and
// reload the process store's connect options before a test reads anything. ConnectOptions begins
// with a system set for the user's writes to differ from; ConnectOptionsKeyring talks to a real
// Secret Service. Reads are compared as "value@origin", where 0 is the default, 4 the system, 5
// the user and 6 the command line.
const char product[] = "Qor Tesna";

// The built-in component "connect" as the start-up registers it.
void register_connect() {
  // The call fills size by reference, so it has to come before the append that uses it.
  std::int32_t size = 0;
  const char* bytes = plugin_connect::info_packet(size);
  vopa::netbuf packet;
  packet.append(bytes, size);
  qorjson::element info;
  info.pop(packet, false);
  settings::schema_add("connect", info);
}

// An empty from names the system's set, product the user's. The map starts empty, so it holds just
// what the import put there.
options_t stored_for(const std::string& from) {
  options_t options;
  vopa::import_connect_options(options, from);
  return options;
}

// DefaultValue asks for any origin, and get replaces it with the one that answered, as in
// "1400@4". A failed read gives "none", which differs from "@0", an empty default.
std::string found(const settings& view, const std::string& key) {
  settings_origin origin = plugin_abi::DefaultValue;
  std::string value;
  if (!view.get(key, value, origin)) return "none";
  return value + "@" + std::to_string(origin);
}

// The files below root whose content holds text.
std::vector<std::string> files_holding(const std::string& root, const std::string& text) {
  std::vector<std::string> hits;
  std::error_code error;
  // The error_code forms end the walk instead of throwing, so a root that cannot be opened gives
  // no hits, just as a root without the text does.
  for (std::filesystem::recursive_directory_iterator it(root, error), end; !error && it != end;
       it.increment(error))
    if (it->is_regular_file() && qor_test::read_file(it->path()).find(text) != std::string::npos)
      hits.push_back(it->path());
  return hits;
}

class ConnectOptions : public settings_fixture::SettingsStore {
 protected:
  // The system's set is stored first and reloaded after, so the process store knows it when a view
  // reads. It leaves out httpt_port, whose reads therefore fall back to the default.
  ConnectOptions() {
    register_connect();
    vopa::store_connect_options({{"http_proxy", "sys.example:3128"}, {"mtu", "1400"}}, "");
    qor_tesna::process_settings_store()->connect_options.reload();
  }
};

// The rows share one view and run in order, each second row undoing the one before. Writing
// "sys.example:3128" equals the system's value, so the user's entry goes and the read falls to
// origin 4; for httpt_port the value to match is the default, at origin 0. An empty mtu also
// removes the entry, and 1400 shows again.
TEST_F(ConnectOptions, TheUserKeepsOnlyWhatDiffersFromSystemAndDefault) {
  const auto view = loaded("");
  const struct {
    const char* key;
    const char* value;
    const char* user_set;  // the user's stored option afterwards, "" for none
    const char* read;      // what a read with any origin finds
  } rows[] = {
      {"connect.http_proxy", "user.example:8080", "user.example:8080", "user.example:8080@5"},
      {"connect.http_proxy", "sys.example:3128", "", "sys.example:3128@4"},
      {"connect.httpt_port", "443", "443", "443@5"},
      {"connect.httpt_port", "7615,443,80", "", "7615,443,80@0"},
      {"connect.mtu", "1500", "1500", "1500@5"},
      {"connect.mtu", "", "", "1400@4"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(std::string(r.key) + "=" + r.value);
    EXPECT_TRUE(view->set(r.key, r.value, plugin_abi::RegistryCurrentUser));
    const options_t user = stored_for(product);
    // Stored sets use bare option names: dropping the 8 characters of "connect." leaves "mtu".
    const std::string option = std::string(r.key).substr(8);
    const auto stored = user.find(option);
    EXPECT_EQ(stored == user.end() ? "" : stored->second, r.user_set);
    EXPECT_EQ(found(*view, r.key), r.read);
  }
  EXPECT_EQ(stored_for(""), (options_t{{"http_proxy", "sys.example:3128"}, {"mtu", "1400"}}))
      << "the system's set is the transport's own";
}

TEST_F(ConnectOptions, OnlyTheUsersSetIsWritten) {
  const auto view = loaded("");
  const auto changes = listen("connect.http_proxy");
  EXPECT_FALSE(view->set("connect.http_proxy", "other:1", plugin_abi::RegistryLocalMachine));
  EXPECT_TRUE(view->set("connect.http_proxy", "mine:1", plugin_abi::RegistryCurrentUser));
  EXPECT_TRUE(view->erase("connect.http_proxy", plugin_abi::RegistryLocalMachine));
  EXPECT_EQ(found(*view, "connect.http_proxy"), "mine:1@5") << "erasing the system's changes nothing";
  EXPECT_TRUE(view->erase("connect.http_proxy", plugin_abi::RegistryCurrentUser));
  EXPECT_EQ(stored_for(product), options_t{});
  EXPECT_EQ(found(*view, "connect.http_proxy"), "sys.example:3128@4");
  // The successful write and both erases are announced, even the erase that changed nothing; the
  // refused write is not.
  EXPECT_EQ(changes->calls.load(), 3);

  // The command line reaches connect options under "load.".
  tree()->set_element("config.app_on.load.connect.http_proxy", json(R"("cmd.example:1")"));
  EXPECT_EQ(found(*view, "connect.http_proxy"), "cmd.example:1@6");
  tree()->erase("config.app_on.load.connect.http_proxy");
}

TEST_F(ConnectOptions, AKeychainThatRefusesThePasswordFailsTheWrite) {
  const auto view = loaded("");
  keychain.store().refuse_changes("keyring is locked");
  EXPECT_FALSE(view->set("connect.http_proxy_password", "hunter2", plugin_abi::RegistryCurrentUser));
  // The item is registered, so the read succeeds with its empty default instead of giving "none".
  EXPECT_EQ(found(*view, "connect.http_proxy_password"), "@0") << "what is stored is what is read";
  EXPECT_TRUE(files_holding(dirs.user(), "hunter2").empty());
  EXPECT_TRUE(log.matching("hunter2").empty());
}

// The desktop's Secret Service in a session of the test's own: the user's
// settings in its temporary HOME, the system's in a temporary folder.
class ConnectOptionsKeyring : public testing::Test {
 protected:
  void SetUp() override {
#ifdef __SANITIZE_THREAD__
    // libsecret talks to the bus on glib's own threads, which are not
    // instrumented: the sanitizer reports glib's allocator against itself.
    GTEST_SKIP() << "the Secret Service runs in the normal and AddressSanitizer trees";
#endif
    // A fatal failure here keeps the test body from running, so nothing is written without the
    // session's keyring.
    ASSERT_TRUE(session.start_keyring());
    riro::set_config_dirs(system_dir.path(), "");
    settings_fixture::start_store();
    register_connect();
    qor_tesna::process_settings_store()->connect_options.reload();
  }
  // The folders are set for the whole process, so they are put back before the members, system_dir
  // among them, are destroyed. This also runs when SetUp skips or fails.
  ~ConnectOptionsKeyring() override { riro::set_config_dirs("", ""); }

  keyring_test::keyring_session session;
  qor_test::temp_folder system_dir;
  log_capture log;
};

TEST_F(ConnectOptionsKeyring, StoreAndImportRoundTripKeepsThePasswordInTheKeychain) {
  const std::string user_settings = riro::get_config_dir_ex(riro::CurrentUser);
  // Stops the test before its first write unless the user's folder lies in the session's own home.
  ASSERT_EQ(user_settings, session.root() + "/home/.kestrovan/");
  settings_fixture::view_handle view(new settings(""));
  view->paths_load();
  EXPECT_TRUE(view->set("connect.http_proxy_user", "alice", plugin_abi::RegistryCurrentUser));
  EXPECT_TRUE(view->set("connect.http_proxy_password", "Correct Horse 7", plugin_abi::RegistryCurrentUser));

  // As the next start finds it.
  qor_tesna::process_settings_store()->connect_options.reload();
  EXPECT_EQ(found(*view, "connect.http_proxy_password"), "Correct Horse 7@5");
  EXPECT_EQ(found(*view, "connect.http_proxy_user"), "alice@5");
  // An account is the product, a fixed middle part and the option's name: "Qor Tesna/Connect
  // options/http_proxy_password".
  const std::string account = std::string(product) + "/Connect options/http_proxy_password";
  // A separate program does the lookup, so the password is shown to be in the keychain and not
  // just in this process.
  EXPECT_EQ(keyring_test::run({"secret-tool", "lookup", "service", "Kestrovan", "account", account}).output,
            "Correct Horse 7");
  for (const std::string& root : {user_settings, system_dir.path()})
    EXPECT_TRUE(files_holding(root, "Horse").empty()) << root;
  // Also proves that the search reaches the user's files, without which finding no "Horse" there
  // would mean little.
  EXPECT_FALSE(files_holding(user_settings, "alice").empty()) << "the other options are files";

  EXPECT_TRUE(view->erase("connect.http_proxy_password", plugin_abi::RegistryCurrentUser));
  EXPECT_EQ(found(*view, "connect.http_proxy_password"), "@0");
  // The lookup exits with a code other than 0 when no entry matches, so the erase reached the
  // keychain too.
  EXPECT_NE(keyring_test::run({"secret-tool", "lookup", "service", "Kestrovan", "account", account}).exit_code, 0);
  EXPECT_TRUE(log.matching("Horse").empty());
}

}  // namespace
