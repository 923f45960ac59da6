#pragma once

#include <utility>

#include "runtime/big_lock.h"
#include "runtime/object.h"
#include "rpt/rpt_transport.h"

namespace vopa {

// What every layer of the relay stack keeps: the transport below, whose sink
// the layer is, and the receiver of the layer's own events above (an
// rptTransportSink, or the endpoint's own kind of sink at the top of the
// stack). Both are held behind the big lock, under which layers exchange
// them. The accessors take the lock themselves (it is recursive, so a layer
// may already hold it) and hand out handles, so a layer calls the other side
// through its own handle while the holder may change.
template <class Sink>
class rptLayer : public rptTransportSink {
 public:
  ~rptLayer() override = default;

 protected:
  rptLayer() = default;
  rptLayer(object<rptTransport> lower, object<Sink> sink)
      : m_lower(std::move(lower)), m_sink(std::move(sink)) {}

  // The current transport below / receiver above; empty when there is none.
  object<rptTransport> lower() const {
    big_lock_guard lock;
    return m_lower;
  }
  object<Sink> sink() const {
    big_lock_guard lock;
    return m_sink;
  }

  void set_lower(object<rptTransport> lower) {
    big_lock_guard lock;
    m_lower = std::move(lower);
  }
  void replace_sink(object<Sink> sink) {
    big_lock_guard lock;
    m_sink = std::move(sink);
  }

  // Leave the holder empty, for a layer that ends: only the first of
  // concurrent takes gets the handle, so the end is reported once.
  object<rptTransport> take_lower() {
    object<rptTransport> lower;
    big_lock_guard lock;
    lower.swap(m_lower);
    return lower;
  }
  object<Sink> take_sink() {
    object<Sink> sink;
    big_lock_guard lock;
    sink.swap(m_sink);
    return sink;
  }

  // Disconnects a transport taken from below, dropping what it throws: the
  // layer that ends still has to tell its own sink.
  static void disconnect_quietly(const object<rptTransport>& lower) noexcept {
    if (!lower) return;
    try {
      lower->disconnect();
    } catch (...) {
    }
  }

 private:
  object<rptTransport> m_lower;
  object<Sink> m_sink;
};

}  // namespace vopa
