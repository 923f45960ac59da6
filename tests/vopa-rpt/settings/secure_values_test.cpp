/*
 * Checks the secure values, which are kept in a keychain under a service name and a key. The
 * fixture puts an in-memory keychain in place of the real one and captures the log; cases call the
 * riro functions, then look at the stored items directly or make the store fail. A keychain
 * failure reaches the caller as an empty value or false, with the reason in the log, while an
 * empty key throws. The last test does without the fixture and uses the process's own keychain.
 */
#include "settings/secure_values.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "base/exception.h"
#include "settings/memory_secret_store.h"
#include "tls/log_capture.h"

namespace {

using riro::CurrentUser;
using riro::delete_secure_value;
using riro::exists_secure_value;
using riro::get_secure_value;
using riro::LocalMachine;
using riro::set_secure_value;
using settings_test::memory_secret_store;

class SecureValues : public testing::Test {
 protected:
  memory_secret_store& store() { return keychain.store(); }

  settings_test::scoped_memory_keychain keychain;
  log_capture log;
};

TEST_F(SecureValues, ItemsAreNamedByServiceAndTheKeyAsGiven) {
  set_secure_value(CurrentUser, "grid\\a b/c.d", "secret one");
  set_secure_value(CurrentUser, "k", "secret two", "Other");
  // The key goes in as it was given, with none of the encoding used for file names. "Kestrovan" is
  // the service when the caller names none.
  EXPECT_EQ(store().items(), (std::map<memory_secret_store::name, std::string>{
                                 {{"Kestrovan", "grid\\a b/c.d"}, "secret one"},
                                 {{"Other", "k"}, "secret two"}}));
  EXPECT_EQ(get_secure_value(CurrentUser, "grid\\a b/c.d"), "secret one");
  EXPECT_EQ(get_secure_value(CurrentUser, "k", "Other"), "secret two");
  // Looks under the default service, whereas "k" was stored under "Other".
  EXPECT_EQ(get_secure_value(CurrentUser, "k"), "");
}

TEST_F(SecureValues, BothLocationsShareOneKeychain) {
  // The location is no part of the item's name, so a value set for one is found, and deleted,
  // through the other.
  set_secure_value(LocalMachine, "k", "v");
  EXPECT_EQ(get_secure_value(CurrentUser, "k"), "v");
  EXPECT_TRUE(exists_secure_value(CurrentUser, "k"));
  EXPECT_TRUE(delete_secure_value(CurrentUser, "k"));
  EXPECT_FALSE(exists_secure_value(LocalMachine, "k"));
}

TEST_F(SecureValues, SetReplacesAndEmptyValueDeletes) {
  set_secure_value(CurrentUser, "k", "first");
  set_secure_value(CurrentUser, "k", "second");
  EXPECT_EQ(get_secure_value(CurrentUser, "k"), "second");
  set_secure_value(CurrentUser, "k", "");
  EXPECT_TRUE(store().items().empty());
  EXPECT_FALSE(exists_secure_value(CurrentUser, "k"));
}

TEST_F(SecureValues, EmptyValueWithoutAnItemOnlyLogsTheLookup) {
  EXPECT_NO_THROW(set_secure_value(CurrentUser, "nothing", ""));
  EXPECT_EQ(log.matching("secure_storage: keychain query for nothing failed with message: no such item")
                .size(),
            1u);
  EXPECT_TRUE(store().items().empty());
}

TEST_F(SecureValues, ItemWithEmptyPasswordDoesNotExistButCanBeDeleted) {
  // Put in directly because set_secure_value would take the empty value as a request to delete.
  store().put("Kestrovan", "empty", "");
  EXPECT_FALSE(exists_secure_value(CurrentUser, "empty"));
  EXPECT_EQ(get_secure_value(CurrentUser, "empty"), "");
  EXPECT_TRUE(delete_secure_value(CurrentUser, "empty"));
  EXPECT_TRUE(store().items().empty());
  // False now, as the item went with the first call.
  EXPECT_FALSE(delete_secure_value(CurrentUser, "empty"));
}

TEST_F(SecureValues, EmptyKeyThrowsForTheCall) {
  // Each name is also the text expected in the message, for example ":Error in
  // 'get_secure_value'".
  const std::map<std::string, std::function<void()>> calls{
      {"get_secure_value", [] { get_secure_value(CurrentUser, ""); }},
      {"set_secure_value", [] { set_secure_value(CurrentUser, "", "v"); }},
      {"delete_secure_value", [] { delete_secure_value(CurrentUser, ""); }},
      {"exists_secure_value", [] { exists_secure_value(CurrentUser, ""); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no exception";
    } catch (const vopa::exception& e) {
      EXPECT_EQ(std::string(e.what()), ":Error in '" + name + "'");
    }
  }
  // The set call threw before anything reached the keychain.
  EXPECT_TRUE(store().items().empty());
}

TEST_F(SecureValues, KeychainFailuresAreLoggedWithTheirReason) {
  store().put("Kestrovan", "there", "old");
  // Lookups still work, so the set finds "there" and tries an update, but does not find "new" and
  // tries to add it. The log words the two differently.
  store().refuse_changes("write refused");
  set_secure_value(CurrentUser, "there", "new");
  set_secure_value(CurrentUser, "new", "value");
  EXPECT_FALSE(delete_secure_value(CurrentUser, "there"));
  // One line from the set and one from the delete, which logs its failure as an update too.
  EXPECT_EQ(log.matching("keychain update for there failed with message: write refused").size(), 2u);
  EXPECT_EQ(log.matching("keychain set for new failed with message: write refused").size(), 1u);
  EXPECT_EQ(get_secure_value(CurrentUser, "there"), "old");

  store().fail_everything("keychain is locked");
  // Emptied so that the 3 lines counted below are one each from get, exists and delete, all
  // stopped at the lookup.
  log.clear();
  EXPECT_EQ(get_secure_value(CurrentUser, "there"), "");
  EXPECT_FALSE(exists_secure_value(CurrentUser, "there"));
  EXPECT_FALSE(delete_secure_value(CurrentUser, "there"));
  EXPECT_EQ(log.matching("keychain query for there failed with message: keychain is locked").size(), 3u);
}

TEST_F(SecureValues, ValuesNeverReachTheLog) {
  store().refuse_changes("refused");
  set_secure_value(CurrentUser, "k", "hunter2");
  store().fail_everything("down");
  get_secure_value(CurrentUser, "k");
  // Shows that the failures were logged at all; otherwise the missing password would prove
  // nothing.
  EXPECT_FALSE(log.matching("keychain").empty());
  EXPECT_TRUE(log.matching("hunter2").empty());
}

// The process's own keychain is the session's Secret Service: without a
// session bus it fails at once and says why.
TEST(SecureValuesDefaultKeychain, WithoutSessionBusReadsEmpty) {
  // The keys are pointers and compare by address, which is enough because the map is only filled
  // and then walked through.
  std::map<const char*, std::optional<std::string>> saved;
  // Both have to go, since a bus can also be found through the runtime folder.
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    ::unsetenv(name);
  }
  log_capture log;
  EXPECT_EQ(get_secure_value(CurrentUser, "k"), "");
  EXPECT_FALSE(exists_secure_value(CurrentUser, "k"));
  EXPECT_EQ(log.matching("keychain query for k failed with message: no D-Bus session bus").size(), 2u);
  // A variable that was not set before has no value here and stays unset.
  for (const auto& [name, value] : saved)
    if (value) ::setenv(name, value->c_str(), 1);
}

}  // namespace
