#include "session/session_services.h"

#include <atomic>
#include <mutex>

#include "base/exception.h"
#include "runtime/thread_pool.h"
#include "session/thread_pools.h"
#include "session/translator.h"

namespace qor_tesna {
namespace {

constexpr int pool_count = 3;
constexpr long long pool_idle_ms = 1000;

std::mutex g_start_mutex;
bool g_started = false;
// Written once under g_start_mutex before g_ready is set; read after it.
vopa::executor g_executors[pool_count];
std::atomic<bool> g_ready{false};
std::atomic<vopa::tr_callback*> g_translator{nullptr};

vopa::default_translator& default_translator() {
  static vopa::default_translator instance;
  return instance;
}

}  // namespace

void start_session_services(vopa::tr_callback* translator) {
  std::lock_guard<std::mutex> lock(g_start_mutex);
  if (g_started) throw vopa::exception("startup");
  for (int i = 0; i < pool_count; ++i) {
    // Kept for the life of the process: sessions post to these executors
    // until the last of them is gone, which may be after main returns.
    auto* pool = new vopa::thread_pool(1, pool_idle_ms, vopa::thread::normal);
    g_executors[i] = pool->as_executor();
  }
  if (translator) g_translator.store(translator);
  g_started = true;
  g_ready.store(true);
}

vopa::executor* get_executor(ThreadPool pool) {
  if (!g_ready.load() || pool < 0 || pool >= pool_count) return nullptr;
  return &g_executors[pool];
}

vopa::tr_callback* get_translator() {
  vopa::tr_callback* installed = g_translator.load();
  return installed ? installed : &default_translator();
}

std::string tr_session(const std::string& source) { return get_translator()->translate("session", source); }

}  // namespace qor_tesna
