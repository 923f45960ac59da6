/*
 * Hands a decoder's statistics to the host at a fixed pace. start_view_statistics stores a
 * description of the values once, then schedules a periodic task that reads the decoder, packs the
 * values as texts and invokes the host's callback under the same key. One statistics_task object
 * carries all that the runs and the clean-up need, and it belongs to the scheduler once scheduling
 * has succeeded.
 */
#include "view/view_statistics.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "context/host_text.h"
#include "json/typed_value.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "plugin_abi/xapi_in_string.h"
#include "plugin_abi/xapi_netbuf.h"
#include "plugin_state/state.h"
#include "runtime/executor.h"
#include "runtime/notify_sink.h"
#include "runtime/scheduler.h"

namespace desktop {

namespace {

constexpr const char* log_area = "view_statistics";
constexpr long long interval_ms = 100;

// What the periodic task owns: the decoder it reads, the key it publishes
// under and the node where the key's description lives.
struct statistics_task {
  vopa::refc_obj<jorm::decoder> decoder;
  std::string key;
  plugin::state node;
  plugin_abi::init_ifc* host = nullptr;

  void run() {
    std::map<std::string, std::int32_t> values;
    decoder->read_statistics(values);
    std::map<std::string, std::string> texts;
    for (const auto& [name, value] : values) texts.emplace(name, std::to_string(value));
    vopa::netbuf packet;
    vopa::vopa_packet<std::map<std::string, std::string>>::push(packet, texts);
    host->callback_invoke(xapi_in<std::string>(&key), xapi_in<vopa::netbuf>(&packet));
  }

  static void run_fn(void* data) { static_cast<statistics_task*>(data)->run(); }
  // The task's end: the description goes, the decoder is let go.
  static void delete_fn(void* data) {
    // Taking ownership first means the task is freed on every way out, and with it the reference
    // to the decoder.
    std::unique_ptr<statistics_task> task(static_cast<statistics_task*>(data));
    if (task->node.ifc) vopa::notify_sink(log_area, [&] { task->node.state_del(task->key); });
  }
};

}  // namespace

std::string statistics_key(const std::string& node_name) {
  std::string key = node_name;
  for (char& c : key)
    if (c == '.') c = '_';
  return key;
}

long long start_view_statistics(vopa::refc_obj<jorm::decoder> decoder, const std::string& key) {
  plugin_abi::init_ifc* host = host_init();
  // An empty decoder also ends here with 0, before anything has been stored that would need
  // clean-up.
  if (!host || !decoder) return 0;
  auto task = std::make_unique<statistics_task>();
  task->decoder = std::move(decoder);
  task->key = key;
  task->host = host;
  const std::string node = statistics_node;
  plugin_abi::state_ifc* root = host->get_state();
  if (root) task->node.state_init(root->get_state_ifc(xapi_in<std::string>(&node)));
  // Without a root node the task still runs and delivers values; only the description is missing,
  // and delete_fn makes the same test.
  if (task->node.ifc) {
    std::map<std::string, std::string> descriptions;
    jorm::decoder::describe_statistics(descriptions);
    task->node.state_set(key, qorjson::encode(descriptions), false);
  }
  const vopa::executor on = task->decoder->serial_executor();
  long long id = 0;
  try {
    // The scheduler is given the pointer while the unique_ptr still owns the task. If the call
    // throws, the catch block can therefore end the task itself; after a normal return the
    // ownership is given up below, so that it is not deleted twice.
    vopa::schedule_task_executor(&id, interval_ms, vopa::schedule_periodic, on,
                                 vopa::runnable{&statistics_task::run_fn, &statistics_task::delete_fn, task.get()});
  } catch (...) {
    // Not scheduled: the task ends here, description and all.
    statistics_task::delete_fn(task.release());
    throw;
  }
  // The scheduler owns the task now.
  task.release();
  return id;
}

}  // namespace desktop
