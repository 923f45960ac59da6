/*
 * Wraps arguments into a named message and unwraps them again, both on a working buffer that is
 * swapped in when done.
 */
#include "vopa-conn-qortesna/named_message.h"

#include "base/exception.h"
#include "packet/packet.h"

namespace vopa {

void named_message::encode(const std::string& name, netbuf& arguments) {
  netbuf message(arguments);
  vopa_packet<std::string>::push(message, name);
  vopa_packet<int>::push(message, 0);
  if (message.size() > max_size) throw exception::function("send");
  arguments.swap(message);
}

named_message named_message::decode(const netbuf& message) {
  named_message result;
  result.arguments = message;
  netbuf rest(message);
  try {
    int reserved = 0;
    vopa_packet<int>::pop(rest, reserved);
    // From here a failing name pop leaves the arguments without the reserved int but with the
    // unread name bytes.
    result.arguments = rest;
    std::string name;
    vopa_packet<std::string>::pop(rest, name);
    result.name.swap(name);
    result.arguments.swap(rest);
  } catch (const exception&) {
  }
  return result;
}

}  // namespace vopa
