#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "runtime/refc_obj.h"
#include "net/netmt_packet_handled.h"

// Handled tokens whose release the test can see: each token stands for a
// named probe that writes its name into a shared log when its last
// reference goes.
namespace handled_probe {

class release_log {
 public:
  void add(const std::string& name) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_names.push_back(name);
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_names;
  }

 private:
  std::mutex m_lock;
  std::vector<std::string> m_names;
};

class probe : public vopa::refc_obj_class {
 public:
  probe(release_log& log, std::string name) : m_log(log), m_name(std::move(name)) {}
  ~probe() override { m_log.add(m_name); }

 private:
  release_log& m_log;
  std::string m_name;
};

inline vopa::netmt_packet_handled token(release_log& log, const std::string& name) {
  return vopa::make_packet_handled(new probe(log, name));
}

}  // namespace handled_probe
