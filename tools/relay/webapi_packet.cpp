/*
 * Encodes and decodes the packets of a request and reply protocol. Values are pushed onto the end
 * of a string and popped from there, so a writer pushes in the reverse of the reading order, with
 * an element's kind last. The reader cuts the incoming bytes into payloads by their length prefix,
 * and a payload becomes a request whose params stay raw until their string members are asked for.
 * Replies are built from a JSON tree, then given their id and framed.
 */
#include "tools/relay/webapi_packet.h"
#include "tools/relay/packet_fields.h"

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"

namespace standin {
namespace {

// The element kinds of the JSON packet form.
constexpr int kind_null = 0;
constexpr int kind_string = 1;
constexpr int kind_array = 2;
constexpr int kind_object = 3;
constexpr int kind_number = 4;
// Params nest no deeper than this before they are given up.
constexpr int max_params_depth = 16;

// The first of text, number and items that is set decides the form. With none set the value is an
// object, so a default-constructed one is written as an empty object, not as null.
void push_json(std::string& packet, const webapi_json& value) {
  if (value.text) {
    push(packet, *value.text);
    push(packet, kind_string);
    return;
  }
  if (value.number) {
    push(packet, *value.number);
    push(packet, kind_number);
    return;
  }
  if (value.items) {
    // Pushed backwards so that the first item is the first to be popped.
    for (auto item = value.items->rbegin(); item != value.items->rend(); ++item) push_json(packet, *item);
    push(packet, static_cast<unsigned long long>(value.items->size()));
    push(packet, kind_array);
    return;
  }
  // The key goes behind its value, so a reader gets the key before the element it names.
  for (const auto& [key, member] : value.members) {
    push_json(packet, member);
    push(packet, key);
  }
  push(packet, static_cast<unsigned long long>(value.members.size()));
  push(packet, kind_object);
}

// The kind of the element at the end of bytes, -1 when there is none.
int peek_kind(const std::string& bytes) {
  if (bytes.size() < 4) return -1;
  // Popping from a copy leaves the kind in place for the caller's real pop.
  std::string last = bytes.substr(bytes.size() - 4);
  return pop<int>(last);
}

// Reads one element from the end of bytes; the string members of an object
// at the top go to `strings`. Throws the packet error or vopa::exception.
void pop_element(std::string& bytes, int depth, std::map<std::string, std::string>* strings) {
  // The nesting is the sender's choice, so the recursion needs a bound: the top element has depth
  // 0 and one at depth 17 is refused.
  if (depth > max_params_depth) throw vopa::exception("webapi params too deep");
  const int kind = pop<int>(bytes);
  switch (kind) {
    case kind_null:
      return;
    case kind_string:
      pop<std::string>(bytes);
      return;
    case kind_number:
      pop<long long>(bytes);
      return;
    case kind_array:
    case kind_object: {
      const unsigned long long count = pop<unsigned long long>(bytes);
      // Every entry takes at least four bytes: a larger count is a lie.
      if (count > bytes.size()) throw vopa::exception("webapi params count");
      for (unsigned long long i = 0; i < count; ++i) {
        if (kind == kind_array) {
          pop_element(bytes, depth + 1, nullptr);
          continue;
        }
        const std::string key = pop<std::string>(bytes);
        // Nested calls pass nullptr, so strings inside inner arrays and objects are consumed but
        // not collected.
        if (strings && peek_kind(bytes) == kind_string) {
          pop<int>(bytes);
          (*strings)[key] = pop<std::string>(bytes);
        } else {
          pop_element(bytes, depth + 1, nullptr);
        }
      }
      return;
    }
    default:
      throw vopa::exception("webapi params kind");
  }
}

// The length goes out highest byte first: a payload of 258 bytes gets the prefix bytes 0, 0, 1, 2.
std::string framed(const std::string& payload) {
  std::string out;
  const std::uint32_t length = static_cast<std::uint32_t>(payload.size());
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((length >> shift) & 0xff);
  return out + payload;
}

}  // namespace

// One add may complete several packets, so callers repeat this until it returns none.
std::optional<std::string> webapi_packet_reader::next() {
  if (m_buffer.size() < 4) return std::nullopt;
  std::uint64_t length = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended and spoil the higher bits.
  for (int i = 0; i < 4; ++i) length = (length << 8) | static_cast<unsigned char>(m_buffer[i]);
  // Tested before waiting for the payload, so an oversized length is refused as soon as its four
  // bytes are in.
  if (length > webapi_max_packet) throw vopa::exception("webapi packet too large");
  // Nothing is consumed yet; the same prefix is read again once more bytes have come.
  if (m_buffer.size() - 4 < length) return std::nullopt;
  std::string payload = m_buffer.substr(4, static_cast<std::size_t>(length));
  m_buffer.erase(0, 4 + static_cast<std::size_t>(length));
  return payload;
}

webapi_request read_webapi_request(std::string packet) {
  webapi_request request;
  // Stays outside the try: without an id no reply can be addressed, so the error goes to the
  // caller.
  request.id = pop<unsigned long long>(packet);
  try {
    request.method = pop<std::string>(packet);
    const int size = pop<int>(packet);
    if (size < 0 || static_cast<std::size_t>(size) > packet.size())
      throw vopa::exception("webapi params size");
    // The params are cut off by size alone. What remains in front must be exactly one session map,
    // or nothing.
    request.params = packet.substr(packet.size() - static_cast<std::size_t>(size));
    packet.resize(packet.size() - static_cast<std::size_t>(size));
    if (!packet.empty()) {
      request.session = pop<std::map<std::string, std::string>>(packet);
      if (!packet.empty()) throw vopa::exception("webapi bytes before the session parameters");
    }
    request.complete = true;
  } catch (const vopa::exception&) {
    // Only the id stands: the call is answered as failed.
    webapi_request failed;
    // A fresh request also drops a method or params that were filled in before the error.
    failed.id = request.id;
    request = failed;
  }
  return request;
}

std::string webapi_reply(std::uint64_t id, const webapi_json& result) {
  std::string payload;
  push_json(payload, result);
  push(payload, static_cast<unsigned long long>(id));
  return framed(payload);
}

std::string webapi_failed_reply(std::uint64_t id) {
  std::string payload;
  push(payload, static_cast<unsigned long long>(id));
  return framed(payload);
}

std::string webapi_request_packet(std::uint64_t id, const std::string& method,
                                  const std::string& params,
                                  const std::map<std::string, std::string>* session) {
  std::string payload;
  if (session) push(payload, *session);
  // Appended raw, since the params are already element bytes; their size follows as a field of its
  // own.
  payload += params;
  push(payload, static_cast<int>(params.size()));
  push(payload, method);
  push(payload, static_cast<unsigned long long>(id));
  return framed(payload);
}

std::string webapi_null_params() {
  std::string bytes;
  push(bytes, kind_null);
  return bytes;
}

std::string webapi_empty_object_params() {
  std::string bytes;
  push_json(bytes, webapi_json::object());
  return bytes;
}

std::map<std::string, std::string> webapi_string_params(std::string params) {
  std::map<std::string, std::string> strings;
  try {
    if (peek_kind(params) != kind_object) return {};
    pop_element(params, 0, &strings);
    // Bytes left over mean more than one element, so the strings already collected are discarded.
    if (!params.empty()) return {};
  } catch (const std::exception&) {
    return {};
  }
  return strings;
}

}  // namespace standin
