/*
 * Starts a dbus-daemon from a configuration written into a temporary folder and learns its address
 * from the daemon's own output. The folder holds both the configuration and the socket, so it is
 * made first and outlives the daemon.
 */
#include "support/private_bus.h"

#include "base/exception.h"
#include "support/child_process.h"
#include "support/test_files.h"

namespace qor_test {

private_bus::private_bus() : m_folder(std::make_unique<temp_folder>()) {
  const std::string config = m_folder->file("bus.conf");
  write_file(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>custom</type>\n"
             "  <listen>unix:dir=" + m_folder->path() + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n");
  m_daemon = std::make_unique<piped_child>(std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--nosyslog",
                                                                    "--print-address=1", "--config-file=" + config},
      // It complains that it may not raise its descriptor limit, harmlessly.
      piped_child::errors::dropped);
  // --print-address=1 sends the address to standard output, which is read here; with unix:dir the
  // daemon picks the socket name itself, so the address cannot be known beforehand.
  const std::optional<std::string> address = m_daemon->read_line(std::chrono::seconds(10));
  if (!address || address->empty()) {
    vopa::exception e = vopa::exception::function("private_bus");
    e.stream() << " dbus-daemon gave no address (" << m_daemon->process().describe_end() << ")";
    // The destructor does not run after this throw, but the members are destroyed in reverse
    // order, the daemon before its folder.
    throw e;
  }
  m_address = *address;
}

private_bus::~private_bus() {
  m_daemon.reset();
}

}  // namespace qor_test
