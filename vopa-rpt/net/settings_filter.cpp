/*
 * Puts a connect sink in front of another, so that a new transport gets its settings before the
 * inner sink receives it.
 */
#include "net/settings_filter.h"

namespace vopa {
namespace {

class c_netmt_connect_sink_filter : public i_netmt_connect_sink {
 public:
  c_netmt_connect_sink_filter(refc_obj<i_netmt_connect_sink> inner,
                              refc_obj<i_netmt_connection_settings> settings)
      : m_inner(std::move(inner)), m_settings(std::move(settings)) {}

  void failed(const exception& reason) override { m_inner->failed(reason); }

  void connected(refc_obj<i_netmt_transport> transport, refc_obj<i_netmt_sink>& sink) override {
    try {
      m_settings->apply(transport);
    } catch (...) {
    }
    // Outside the try, so an exception from the inner sink reaches the caller; the transport is
    // moved only here because apply needs it first.
    m_inner->connected(std::move(transport), sink);
  }

 private:
  object_counter<&g_netmt_accept_connection_counter> m_counter;
  refc_obj<i_netmt_connect_sink> m_inner;
  refc_obj<i_netmt_connection_settings> m_settings;
};

}  // namespace

refc_obj<i_netmt_connect_sink> i_netmt_connection_settings::create_netmt_connect_sink_filter(
    const refc_obj<i_netmt_connect_sink>& sink,
    const refc_obj<i_netmt_connection_settings>& settings) {
  // connected() calls m_settings without a null check, so a filter must never be built without
  // settings.
  if (!settings) return sink;
  return refc_obj<i_netmt_connect_sink>(new c_netmt_connect_sink_filter(sink, settings));
}

}  // namespace vopa
