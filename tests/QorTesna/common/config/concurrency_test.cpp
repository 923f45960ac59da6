#include "config/configuration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "config/counted_watcher.h"

namespace {

using qor_tesna::configuration_simple;
using qor_test::counted_watcher;
using qor_test::watcher_handle;

constexpr int writers = 4;
constexpr int writes_each = 300;

// Writers on their own threads and views, each counting up its own key; a
// watcher on the whole root reads every change back from inside its call.
// Each writer's values must arrive one by one in order, and a watcher that
// another thread keeps replacing must hear every write exactly once.
TEST(ConfigurationConcurrency, WatchersReadBackWhatThreadsWriteThroughTheirViews) {
  const std::string root = qor_test::fresh_root();
  auto destroyed = std::make_shared<std::atomic<int>>(0);

  std::mutex seen_mutex;
  std::map<std::string, int> next_expected;
  int out_of_order = 0;
  auto reader_view = configuration_simple(root);
  reader_view->set_map("", {});  // the root exists, so each write is one change
  auto* reader = new counted_watcher(destroyed, [&](const std::string& path) {
    const std::string value = reader_view->get(path);  // path is ".w<n>"
    std::lock_guard<std::mutex> hold(seen_mutex);
    int& expected = next_expected[path];
    if (value != std::to_string(expected)) ++out_of_order;
    ++expected;
  });
  watcher_handle reader_handle(reader);
  reader_view->notify_manage("", reader_handle, true, false);

  auto* replaced = new counted_watcher(destroyed);
  watcher_handle replaced_handle(replaced);
  auto replacer_view = configuration_simple(root);
  replacer_view->notify_manage("", replaced_handle, true, false);

  std::atomic<bool> writing{true};
  std::thread replacer([&] {
    while (writing.load()) replacer_view->notify_manage("", replaced_handle, true, false);
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < writers; ++t) {
    threads.emplace_back([&root, t] {
      auto own = configuration_simple(root);
      const std::string key = "w" + std::to_string(t);
      for (int i = 0; i < writes_each; ++i) own->set(key, std::to_string(i));
    });
  }
  for (std::thread& thread : threads) thread.join();
  writing.store(false);
  replacer.join();

  EXPECT_EQ(out_of_order, 0);
  EXPECT_EQ(reader->calls(), static_cast<std::size_t>(writers * writes_each));
  EXPECT_EQ(replaced->calls(), static_cast<std::size_t>(writers * writes_each));
  EXPECT_EQ(replaced->references(), 2);  // the test's and the one live adapter's

  reader_view->notify_manage("", reader_handle, false, false);
  replacer_view->notify_manage("", replaced_handle, false, false);
  reader_handle.reset();
  replaced_handle.reset();
  EXPECT_EQ(destroyed->load(), 2);
}

}  // namespace
