#pragma once

#include <atomic>
#include <cstdint>

namespace plugin_abi {

// The reference count of a cross-module object: a new object starts at 0,
// each holder adds one and releases one, and the last release destroys the
// object with the code of the module that made it. One count serves every
// interface the object implements.
template <class... Interfaces>
class self_counted : public Interfaces... {
 public:
  std::int32_t add_ref() override {
    m_count.fetch_add(1);
    return 0;
  }
  std::int32_t release() override {
    if (m_count.fetch_sub(1) == 1) delete this;
    return 0;
  }
  // The holders' count at this moment, for tests and logs.
  std::int32_t references() const { return m_count.load(); }

 protected:
  self_counted() = default;
  virtual ~self_counted() = default;

 private:
  std::atomic<std::int32_t> m_count{0};
};

}  // namespace plugin_abi
