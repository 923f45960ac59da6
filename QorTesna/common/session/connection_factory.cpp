/*
 * Makes session channels for the reliable channel on behalf of a session it can be told to let go.
 * get_channel copies the handle under the mutex and works without it, so clear() never waits for a
 * connection attempt.
 */
#include "session/connection_factory.h"

#include <utility>

#include "base/exception.h"
#include "base/fmt.h"
#include "vopa-conn-qortesna/rpt_channel.h"

namespace qor_tesna {

session::connection_factory::connection_factory(vopa::object<session> owner) : m_session(std::move(owner)) {}

void session::connection_factory::clear() {
  vopa::object<session> dropped;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    dropped = std::move(m_session);
  }
  // The session may end here with its last handle: outside the mutex, since
  // its destructor releases this factory.
}

vopa::object<vopa::rptChannel> session::connection_factory::get_channel(vopa::object<vopa::rptChannelSink> sink) {
  vopa::object<session> owner;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    owner = m_session;
  }
  // Thrown ahead of the try block, so it reaches the caller as a vopa::exception and leaves
  // m_reconnect alone.
  if (!owner) throw vopa::exception("cleared");

  std::string error;
  try {
    return owner->establish_session_channels(std::move(sink));
  } catch (const vopa::repeat_connect&) {
    // Passed on before any of the failure handling below, so the session stays willing to
    // reconnect.
    throw;
  } catch (const qor::control_rpc::exception& e) {
    owner->connect_file_clear(true);
    error = owner->get_lang_description(e);
  } catch (const vopa::exception& e) {
    error = owner->get_lang_description(e, false);
  } catch (const std::string& text) {
    error = text;
  }
  owner->log(vopa::format("get_channel error: %1%", error));
  owner->note_end_reason("the session channel could not be made: " + error);
  owner->m_reconnect = false;
  // Throws a std::string, not an exception class: a handler for std::exception does not catch it.
  throw error;
}

}  // namespace qor_tesna
