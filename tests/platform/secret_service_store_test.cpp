/*
 * Runs platform::secret_service_store against a real gnome-keyring on a private session bus, with
 * secret-tool as an independent second client: what one side stores, the other must find. The
 * fixture serves the tests that need an unlocked keyring; the later tests build their own session
 * because they need a keyring without a default collection, no bus, or a service that stays
 * silent. In each of them the session is made before the store, since it points this process's
 * environment at the private bus.
 */
#include "platform/secret_service_store.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "keyring_session.h"

namespace {

using keyring_test::keyring_session;
using keyring_test::run;
using platform::secret_outcome;
using platform::secret_service_store;
using platform::secret_status;

// Long enough that a failure seen within it is never the time limit.
constexpr std::chrono::milliseconds patient{60000};

// Returns the tool's standard output as it is. That output is a pipe, not a terminal, so
// secret-tool adds no newline and the text can be compared with the password directly. The exit
// code is dropped.
std::string lookup_with_tool(const std::string& service, const std::string& account) {
  return run({"secret-tool", "lookup", "service", service, "account", account}).output;
}

// How many items secret-tool finds, locked ones included.
int items_seen_by_tool(const std::string& service, const std::string& account) {
  const std::string listing =
      run({"secret-tool", "search", "--all", "service", service, "account", account}).output;
  // Each item starts with a line "[<object path>]".
  std::istringstream lines(listing);
  // Counts only the header lines such as "[/org/freedesktop/secrets/...]"; the label and secret
  // lines below each header do not start with "[/".
  int count = 0;
  for (std::string line; std::getline(lines, line);)
    if (line.starts_with("[/")) ++count;
  return count;
}

// gnome-keyring with an unlocked login keyring on a private bus.
class SecretServiceStore : public testing::Test {
 protected:
  // The fatal assertion keeps the test body from running when the keyring did not come up.
  void SetUp() override { ASSERT_TRUE(session.start_keyring()); }

  // The order of these two members matters: the session is built first, so the store never sees
  // the user's own bus address, and it is destroyed last, after the store.
  keyring_session session;
  secret_service_store store{patient};
};

TEST_F(SecretServiceStore, ItemsAreSharedWithSecretTool) {
  // Ours read by the tool: generic passwords named by service and account.
  ASSERT_TRUE(store.save("Kestrovan", "grid\\a b/c.d", "p\xc3\xa4 ss word").ok());
  // The backslash, blank, slash and dot in the account and the two-byte UTF-8 letter in the
  // password must all arrive unchanged.
  EXPECT_EQ(lookup_with_tool("Kestrovan", "grid\\a b/c.d"), "p\xc3\xa4 ss word");

  // The tool's read by us.
  ASSERT_EQ(run({"secret-tool", "store", "--label=tool", "service", "Kestrovan", "account", "k"},
                "from the tool")
                .exit_code,
            0);
  std::string password;
  const secret_outcome found = store.find("Kestrovan", "k", &password);
  ASSERT_TRUE(found.ok()) << found.message;
  EXPECT_EQ(password, "from the tool");
}

TEST_F(SecretServiceStore, SaveReplacesTheExistingItem) {
  ASSERT_TRUE(store.save("Kestrovan", "k", "first").ok());
  ASSERT_TRUE(store.save("Kestrovan", "k", "second").ok());
  std::string password;
  ASSERT_TRUE(store.find("Kestrovan", "k", &password).ok());
  EXPECT_EQ(password, "second");
  // Finding "second" alone would not rule out that the first item is still there beside it; the
  // count does.
  EXPECT_EQ(items_seen_by_tool("Kestrovan", "k"), 1);
}

TEST_F(SecretServiceStore, ServiceAndAccountBothNameTheItem) {
  ASSERT_TRUE(store.save("Kestrovan", "k", "default service").ok());
  ASSERT_TRUE(store.save("Other", "k", "other service").ok());
  ASSERT_TRUE(store.save("Kestrovan", "k2", "other account").ok());
  std::string password;
  ASSERT_TRUE(store.find("Other", "k", &password).ok());
  EXPECT_EQ(password, "other service");
  ASSERT_TRUE(store.find("Kestrovan", "k", &password).ok());
  EXPECT_EQ(password, "default service");

  // Each surviving item shares one attribute with the removed one, so a removal that matched on
  // service or account alone would take one of them too.
  ASSERT_TRUE(store.remove("Kestrovan", "k").ok());
  EXPECT_EQ(lookup_with_tool("Other", "k"), "other service");
  EXPECT_EQ(lookup_with_tool("Kestrovan", "k2"), "other account");
}

TEST_F(SecretServiceStore, MissingItemIsNotFound) {
  // A value set beforehand shows that a failed find leaves the caller's string alone. The null
  // pointer below asks only whether the item exists.
  std::string password = "untouched";
  EXPECT_EQ(store.find("Kestrovan", "nothing", &password).status, secret_status::not_found);
  EXPECT_EQ(password, "untouched");
  EXPECT_EQ(store.find("Kestrovan", "nothing", nullptr).status, secret_status::not_found);
  const secret_outcome removed = store.remove("Kestrovan", "nothing");
  EXPECT_EQ(removed.status, secret_status::not_found);
  EXPECT_FALSE(removed.message.empty());
}

TEST_F(SecretServiceStore, RemoveDeletesItemsWhateverTheirValue) {
  // One with an empty password, stored by the tool, one of our own.
  ASSERT_EQ(run({"secret-tool", "store", "--label=empty", "service", "Kestrovan", "account", "e"}, "")
                .exit_code,
            0);
  // Starts non-empty so that the check below proves find wrote the empty password. An empty
  // password is a found item, not a missing one.
  std::string password = "not empty";
  ASSERT_TRUE(store.find("Kestrovan", "e", &password).ok());
  EXPECT_EQ(password, "");
  ASSERT_TRUE(store.save("Kestrovan", "full", "value").ok());

  EXPECT_TRUE(store.remove("Kestrovan", "e").ok());
  EXPECT_TRUE(store.remove("Kestrovan", "full").ok());
  EXPECT_EQ(items_seen_by_tool("Kestrovan", "e"), 0);
  EXPECT_EQ(items_seen_by_tool("Kestrovan", "full"), 0);
  EXPECT_EQ(store.find("Kestrovan", "full", nullptr).status, secret_status::not_found);
}

TEST_F(SecretServiceStore, LockedKeyringFailsWithoutAskingTheUser) {
  ASSERT_TRUE(store.save("Kestrovan", "k", "value").ok());
  // Locked only after the save, so that find and remove meet an item that exists and must report
  // the lock, not not_found.
  ASSERT_TRUE(session.lock_default_collection());

  std::string password;
  const secret_outcome found = store.find("Kestrovan", "k", &password);
  EXPECT_EQ(found.status, secret_status::failed);
  EXPECT_NE(found.message.find("locked"), std::string::npos) << found.message;
  EXPECT_EQ(password, "");

  const secret_outcome saved = store.save("Kestrovan", "new", "value");
  EXPECT_EQ(saved.status, secret_status::failed);
  EXPECT_NE(saved.message.find("locked"), std::string::npos) << saved.message;

  const secret_outcome removed = store.remove("Kestrovan", "k");
  EXPECT_EQ(removed.status, secret_status::failed);
  EXPECT_NE(removed.message.find("locked"), std::string::npos) << removed.message;

  // Nothing was changed, and no unlock dialog was ever started.
  EXPECT_EQ(items_seen_by_tool("Kestrovan", "k"), 1);
  EXPECT_EQ(items_seen_by_tool("Kestrovan", "new"), 0);
  // The bus logs the services it starts, so a started prompter would leave its name there.
  EXPECT_EQ(session.bus_log().find("Prompter"), std::string::npos) << session.bus_log();
}

TEST(SecretServiceStoreFreshKeyring, NoDefaultCollectionFailsWithoutAskingTheUser) {
  // The bus starts gnome-keyring on demand, as a desktop does, with no
  // login keyring yet: making one would need the user's password.
  keyring_session session;
  secret_service_store store(patient);
  const secret_outcome saved = store.save("Kestrovan", "k", "value");
  EXPECT_EQ(saved.status, secret_status::failed);
  EXPECT_EQ(saved.message, "the Secret Service has no default collection");
  // Without a collection there is nothing to search, so find reports a missing item where save
  // reports a failure.
  EXPECT_EQ(store.find("Kestrovan", "k", nullptr).status, secret_status::not_found);
  const std::string log = session.bus_log();
  // Proves that the keyring really was started in this session; without that, the missing
  // "Prompter" below would mean little.
  EXPECT_NE(log.find("Successfully activated service 'org.freedesktop.secrets'"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("Prompter"), std::string::npos) << log;
}

TEST(SecretServiceStoreUnreachable, NoSessionBusFailsBeforeAnyTraffic) {
  keyring_session session;  // only for its environment, which is put back afterwards
  // An existing folder without a socket named "bus". The session's own runtime folder does hold
  // one, which could be found even with the address variable unset.
  const std::string empty_runtime = session.root() + "/home";
  // The cast gives both list elements the type const char*, without which the list's type could
  // not be deduced.
  for (const char* runtime : {static_cast<const char*>(nullptr), empty_runtime.c_str()}) {
    SCOPED_TRACE(runtime ? runtime : "XDG_RUNTIME_DIR unset");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    if (runtime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    // Made anew in each round, after the environment has been changed.
    secret_service_store store(patient);
    std::string password;
    for (const secret_outcome& outcome :
         {store.find("Kestrovan", "k", &password), store.save("Kestrovan", "k", "v"),
          store.remove("Kestrovan", "k")}) {
      EXPECT_EQ(outcome.status, secret_status::failed);
      EXPECT_NE(outcome.message.find("no D-Bus session bus"), std::string::npos) << outcome.message;
    }
  }
}

TEST(SecretServiceStoreUnreachable, SilentServiceEndsAtTheTimeLimit) {
  // The bus tries to start a Secret Service that never comes, so every call
  // waits for an answer that does not come.
  keyring_session session(true);
  // The command runs but never claims the bus name, and its 20 seconds far outlast the 300 ms
  // limit below. The session is made with own_services so that the system's service files cannot
  // bring up a real keyring instead.
  session.add_service("org.freedesktop.secrets", "/bin/sleep 20");
  secret_service_store store(std::chrono::milliseconds(300));
  const secret_outcome found = store.find("Kestrovan", "k", nullptr);
  EXPECT_EQ(found.status, secret_status::failed);
  EXPECT_EQ(found.message, "no answer from the Secret Service within 300 ms");
}

}  // namespace
