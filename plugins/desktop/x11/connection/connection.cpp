/*
 * Opens the xcb connection, finds the screen that the display name selects, then queries the
 * extensions. Failing to connect or to find the screen ends in an exception that names the display
 * and the reason. After that the object only reports xcb's socket and error state until its
 * destructor disconnects.
 */
#include "connection/connection.h"

#include "base/exception.h"

namespace x11 {
namespace {

// xcb's reasons why a connection failed or broke.
const char* failure_text(int error) {
  switch (error) {
    case XCB_CONN_ERROR: return "socket, pipe or stream error";
    case XCB_CONN_CLOSED_EXT_NOTSUPPORTED: return "extension not supported";
    case XCB_CONN_CLOSED_MEM_INSUFFICIENT: return "out of memory";
    case XCB_CONN_CLOSED_REQ_LEN_EXCEED: return "request too long";
    case XCB_CONN_CLOSED_PARSE_ERR: return "bad display name";
    case XCB_CONN_CLOSED_INVALID_SCREEN: return "no such screen";
    case XCB_CONN_CLOSED_FDPASSING_FAILED: return "descriptor passing failed";
    default: return "unknown error";
  }
}

}  // namespace

connection::connection(const std::string& display_name) {
  int screen_number = 0;
  m_connection = xcb_connect(display_name.empty() ? nullptr : display_name.c_str(), &screen_number);
  // xcb hands out an error object instead of null; it must be freed too.
  if (const int error = xcb_connection_has_error(m_connection)) {
    xcb_disconnect(m_connection);
    vopa::exception e = vopa::exception::function("x11 connect");
    e.stream() << " cannot open the display \"" << display_name << "\": " << failure_text(error);
    throw e;
  }
  xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
  // For ":0.1" screen_number is 1, so the iterator steps once; rem is 0 when the server has too
  // few screens.
  for (int i = 0; i < screen_number && screens.rem; ++i) xcb_screen_next(&screens);
  if (!screens.rem) {
    // The destructor does not run when the constructor throws, so the connection is closed here.
    xcb_disconnect(m_connection);
    vopa::exception e = vopa::exception::function("x11 connect");
    e.stream() << " the display \"" << display_name << "\" has no screen " << screen_number;
    throw e;
  }
  // Points into setup data that xcb owns, so it is valid only until the disconnect.
  m_screen = screens.data;
  m_extensions = extension_set::query(m_connection);
}

connection::~connection() { xcb_disconnect(m_connection); }

int connection::fd() const { return xcb_get_file_descriptor(m_connection); }

bool connection::broken() const { return xcb_connection_has_error(m_connection) != 0; }

}  // namespace x11
