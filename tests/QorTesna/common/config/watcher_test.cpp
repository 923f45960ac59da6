#include "config/configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "config/counted_watcher.h"
#include "json/dom.h"

namespace {

using qor_tesna::configuration_simple;
using qor_test::counted_watcher;
using qor_test::watcher_handle;
using strings = std::vector<std::string>;

// One view on a fresh root and a watcher the test holds one reference to.
class ConfigurationWatchers : public ::testing::Test {
 protected:
  counted_watcher* make_watcher(counted_watcher::action_type action = {}) {
    auto* w = new counted_watcher(destroyed, std::move(action));
    held.emplace_back(w);
    return w;
  }

  std::string root = qor_test::fresh_root();
  vopa::refc_obj<qor_tesna::configuration_i> view = configuration_simple(root);
  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  std::vector<watcher_handle> held;
};

TEST_F(ConfigurationWatchers, SetMapIsHeardAsTheKeyThenEachMember) {
  counted_watcher* w = make_watcher();
  view->notify_manage("k", watcher_handle(w), true, false);
  view->set_map("k", {{"a", "1"}, {"b", "2"}});
  EXPECT_EQ(w->paths(), (strings{"", ".a", ".b"}));
  view->notify_manage("k", watcher_handle(w), false, false);
}

// The match is by string prefix of the full path, so a sibling whose name
// begins with the watched one is heard too.
TEST_F(ConfigurationWatchers, AWatcherHearsEveryPathItsKeyBegins) {
  struct row {
    const char* written;
    strings heard;
  };
  const std::vector<row> rows = {
      {"options.auto_close", {".auto_close"}},
      {"optionsX.y", {"X.y"}},
      {"option", {}},
      {"other", {}},
      {"optionsX", {"X"}},
      {"options", {""}},
  };
  // The objects on the way exist already, so each write is one change.
  view->set("options.auto_close", "0");
  view->set("optionsX.y", "0");
  counted_watcher* w = make_watcher();
  view->notify_manage("options", watcher_handle(w), true, false);
  for (const row& r : rows) {
    w->forget();
    view->set(r.written, "v");
    EXPECT_EQ(w->paths(), r.heard) << r.written;
  }
  view->notify_manage("options", watcher_handle(w), false, false);
}

TEST_F(ConfigurationWatchers, SendCurrentTellsOnlyAnExistingValue) {
  struct row {
    bool present;
    bool send_current;
    strings heard;
  };
  const std::vector<row> rows = {
      {false, true, {}},
      {true, true, {""}},
      {true, false, {}},
  };
  for (const row& r : rows) {
    const std::string key = "k" + std::to_string(r.present) + std::to_string(r.send_current);
    if (r.present) view->set(key, "there");
    counted_watcher* w = make_watcher();
    view->notify_manage(key, watcher_handle(w), true, r.send_current);
    EXPECT_EQ(w->paths(), r.heard) << "present " << r.present << " send " << r.send_current;
    view->notify_manage(key, watcher_handle(w), false, false);
  }
}

TEST_F(ConfigurationWatchers, EraseIsHeardAsTheEmptyPath) {
  view->set("k", "v");
  counted_watcher* w = make_watcher();
  view->notify_manage("k", watcher_handle(w), true, false);
  view->erase("k");
  EXPECT_EQ(w->paths(), (strings{""}));
  view->notify_manage("k", watcher_handle(w), false, false);
}

// Adding a watcher where it already watches replaces it: it hears each
// change once, and the replaced adapter gives its reference back.
TEST_F(ConfigurationWatchers, AReplacedWatcherIsHeardOnceAndReleased) {
  counted_watcher* w = make_watcher();
  view->notify_manage("k", watcher_handle(w), true, false);
  view->notify_manage("k", watcher_handle(w), true, false);
  EXPECT_EQ(w->references(), 2);  // the test's and one adapter's

  view->set("k", "v");
  EXPECT_EQ(w->paths(), (strings{""}));

  view->notify_manage("k", watcher_handle(w), false, false);
  EXPECT_EQ(w->references(), 1);
  w->forget();
  view->set("k", "again");
  EXPECT_TRUE(w->paths().empty());

  held.clear();
  EXPECT_EQ(destroyed->load(), 1);
}

// One watcher on two keys of one view holds two subscriptions, each removed
// by its own key.
TEST_F(ConfigurationWatchers, OneWatcherOnTwoKeysKeepsBothSubscriptions) {
  counted_watcher* w = make_watcher();
  view->notify_manage("a", watcher_handle(w), true, false);
  view->notify_manage("b", watcher_handle(w), true, false);
  view->set("a", "1");
  view->set("b", "2");
  EXPECT_EQ(w->calls(), 2u);

  view->notify_manage("a", watcher_handle(w), false, false);
  view->set("a", "3");
  view->set("b", "4");
  EXPECT_EQ(w->calls(), 3u);

  view->notify_manage("b", watcher_handle(w), false, false);
  EXPECT_EQ(w->references(), 1);
}

TEST_F(ConfigurationWatchers, WatchersOfTwoViewsOnOneRootBothHear) {
  auto other = configuration_simple(root);
  counted_watcher* first = make_watcher();
  counted_watcher* second = make_watcher();
  view->notify_manage("k", watcher_handle(first), true, false);
  other->notify_manage("k", watcher_handle(second), true, false);
  other->set("k", "v");
  EXPECT_EQ(first->paths(), (strings{""}));
  EXPECT_EQ(second->paths(), (strings{""}));
  view->notify_manage("k", watcher_handle(first), false, false);
  other->notify_manage("k", watcher_handle(second), false, false);
}

TEST_F(ConfigurationWatchers, RemovingWhatWasNeverAddedChangesNothing) {
  counted_watcher* stays = make_watcher();
  counted_watcher* stranger = make_watcher();
  view->notify_manage("k", watcher_handle(stays), true, false);
  view->notify_manage("k", watcher_handle(stranger), false, false);
  view->notify_manage("other", watcher_handle(stays), false, false);  // added on "k" only
  view->notify_manage("k", watcher_handle(), true, true);             // nobody to call
  view->set("k", "v");
  EXPECT_EQ(stays->paths(), (strings{""}));
  EXPECT_EQ(stranger->references(), 1);
  view->notify_manage("k", watcher_handle(stays), false, false);
}

// Clearing the table, also by destroying the view, leaves the document's
// subscriptions in place: the watcher keeps hearing and stays alive.
TEST_F(ConfigurationWatchers, ClearingAViewKeepsItsSubscriptions) {
  auto writer = configuration_simple(root);
  counted_watcher* cleared = make_watcher();
  counted_watcher* orphaned = make_watcher();
  view->notify_manage("k", watcher_handle(cleared), true, false);
  view->notify_clear();
  view->notify_manage("k", watcher_handle(cleared), false, false);  // no longer in the table
  {
    auto short_lived = configuration_simple(root);
    short_lived->notify_manage("k", watcher_handle(orphaned), true, false);
  }
  writer->set("k", "v");
  EXPECT_EQ(cleared->paths(), (strings{""}));
  EXPECT_EQ(orphaned->paths(), (strings{""}));
  EXPECT_EQ(orphaned->references(), 2);
}

TEST_F(ConfigurationWatchers, AWatcherMayReadAndWriteTheTreeFromItsCall) {
  std::string seen;
  counted_watcher* w = make_watcher([&](const std::string& path) {
    seen = view->get(qorjson::prefix_path("k", path));
    view->set("echo", seen);
  });
  view->notify_manage("k", watcher_handle(w), true, false);
  view->set("k", "new");
  EXPECT_EQ(seen, "new");
  EXPECT_EQ(view->get("echo"), "new");
  view->notify_manage("k", watcher_handle(w), false, false);
}

TEST_F(ConfigurationWatchers, AWatcherMayRemoveItselfFromItsCall) {
  counted_watcher* w = nullptr;
  w = make_watcher([&](const std::string&) { view->notify_manage("k", watcher_handle(w), false, false); });
  view->notify_manage("k", watcher_handle(w), true, false);
  held.clear();  // the adapter's reference is the last one
  view->set("k", "v");
  EXPECT_EQ(destroyed->load(), 1);
}

// Two watchers of one key that each remove the other on the first change:
// whichever is called first ends the other's subscription, and the removed
// one is not called for that same change.
TEST_F(ConfigurationWatchers, AWatcherRemovedDuringAChangeIsNotCalledForIt) {
  counted_watcher* first = nullptr;
  counted_watcher* second = nullptr;
  first = make_watcher([&](const std::string&) { view->notify_manage("k", watcher_handle(second), false, false); });
  second = make_watcher([&](const std::string&) { view->notify_manage("k", watcher_handle(first), false, false); });
  view->notify_manage("k", watcher_handle(first), true, false);
  view->notify_manage("k", watcher_handle(second), true, false);
  view->set("k", "v");
  EXPECT_EQ(first->calls() + second->calls(), 1u);
  EXPECT_EQ(first->references() + second->references(), 3);  // two test's, one adapter's
}

}  // namespace
