/*
 * Collects packet tokens and releases them together when the last reference to the join goes.
 */
#include "net/join_packet_handled.h"

#include <vector>

namespace vopa {
namespace {

class c_join : public i_netmt_join_packet_handled {
 public:
  ~c_join() override {
    // The loop fixes the order of release, which a vector's destructor leaves open.
    for (netmt_packet_handled& token : m_tokens) token.reset();
  }

  void add(netmt_packet_handled& token) override {
    if (token.empty()) return;
    m_tokens.emplace_back();
    // Swapped in only after the vector has grown, so a failed growth leaves the token with the
    // caller.
    m_tokens.back().swap(token);
  }

 private:
  std::vector<netmt_packet_handled> m_tokens;
};

}  // namespace

refc_obj<i_netmt_join_packet_handled> i_netmt_join_packet_handled::create() {
  return refc_obj<i_netmt_join_packet_handled>(new c_join);
}

}  // namespace vopa
