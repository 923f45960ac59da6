#pragma once

// One field of a stand-in message in the packet encoding: pushed at the
// end, or popped from the end (a message is read back to front).
#include <string>

#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {

template <class T>
void push(std::string& message, const T& value) {
  vopa::vopa_packet<T>::push(message, value);
}

// Throws the packet error when the message is too short for the field.
template <class T>
T pop(std::string& message) {
  T value{};
  vopa::vopa_packet<T>::pop(message, value);
  return value;
}

}  // namespace standin
