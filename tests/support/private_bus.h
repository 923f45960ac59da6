#pragma once

#include <memory>
#include <string>

namespace qor_test {

class piped_child;
class temp_folder;

// A D-Bus daemon of the test's own, on a socket in a private folder, where
// anyone may own any name and call anything: a stand-in for the system bus
// on which a test puts fake services. The constructor returns once the bus
// accepts clients and throws vopa::exception when it does not start within
// ten seconds; the destructor stops it and removes the folder.
class private_bus {
 public:
  private_bus();
  ~private_bus();
  private_bus(const private_bus&) = delete;
  private_bus& operator=(const private_bus&) = delete;

  // The address clients connect to ("unix:path=...,guid=...").
  const std::string& address() const { return m_address; }

 private:
  std::unique_ptr<temp_folder> m_folder;
  std::unique_ptr<piped_child> m_daemon;
  std::string m_address;
};

}  // namespace qor_test
