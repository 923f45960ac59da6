/*
 * Keeps buffers and their tokens paired in a deque, moving both by swap so that ownership passes
 * without copying. The byte total changes with each push and pop.
 */
#include "net/netmt_queue.h"

#include <deque>
#include <utility>

namespace vopa {
namespace {

class c_queue : public i_netmt_queue {
 public:
  void push(netbuf& data, netmt_packet_handled& token, bool at_back) override {
    entry e;
    e.data.swap(data);
    e.token.swap(token);
    m_bytes += e.data.size();
    if (at_back)
      m_entries.push_back(std::move(e));
    else
      m_entries.push_front(std::move(e));
  }

  bool pop(netbuf& data, netmt_packet_handled& token, bool from_back) override {
    if (m_entries.empty()) return false;
    // Move construction swaps with an empty entry, so the pop below discards only an empty shell.
    entry e = std::move(from_back ? m_entries.back() : m_entries.front());
    if (from_back)
      m_entries.pop_back();
    else
      m_entries.pop_front();
    // Must precede the swap, after which e.data is the caller's old buffer.
    m_bytes -= e.data.size();
    data.swap(e.data);
    token.swap(e.token);
    return true;  // e takes what data and token held and releases it here
  }

  int bytes() override { return m_bytes; }
  bool has_data() override { return !m_entries.empty(); }

 private:
  struct entry {
    entry() = default;
    // Swapping into default members leaves the source empty.
    entry(entry&& other) noexcept { swap(other); }
    entry& operator=(entry&& other) noexcept {
      swap(other);
      return *this;
    }
    void swap(entry& other) noexcept {
      data.swap(other.data);
      token.swap(other.token);
    }
    netbuf data;
    netmt_packet_handled token;
  };

  std::deque<entry> m_entries;
  int m_bytes = 0;
};

}  // namespace

refc_obj<i_netmt_queue> i_netmt_queue::create() { return refc_obj<i_netmt_queue>(new c_queue); }

}  // namespace vopa
