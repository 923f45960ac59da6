#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace standin {

// The packets of the relay's "WEBAPI2" service, with codecs of the relay's
// own (only the integer and string forms of vopa_packet are shared).
//
// On the channel each packet is a 4-byte big-endian length and that many
// bytes. A request, read from its end: the call id (unsigned 64-bit), the
// method (string), the params size (int), the params (that many bytes, a
// JSON element in its packet form, not decoded here), and in front of them
// the session parameters: nothing, or a map of strings.
// A reply: the JSON result as an element in packet form, then the call id;
// the id alone answers a call that failed.

// Longest packet either way; a longer length ends the channel.
constexpr std::size_t webapi_max_packet = 16u * 1024 * 1024;

// Splits the channel's bytes into packets, whatever frames they came in.
class webapi_packet_reader {
 public:
  void add(std::string_view bytes) { m_buffer.append(bytes); }
  // The next whole packet's payload; none while it is incomplete. Throws
  // vopa::exception for a length above webapi_max_packet.
  std::optional<std::string> next();

 private:
  std::string m_buffer;
};

struct webapi_request {
  std::uint64_t id = 0;
  // False when only the id could be read: the call failed.
  bool complete = false;
  std::string method;
  std::string params;  // the element's bytes
  // Present when the request carried session parameters.
  std::optional<std::map<std::string, std::string>> session;
};

// Reads one packet's payload. Throws vopa::exception when not even the id
// can be read.
webapi_request read_webapi_request(std::string packet);

// A JSON value of the replies: a string, a number, an array or an object of
// such values.
struct webapi_json {
  std::optional<std::string> text;  // a string when set
  std::map<std::string, webapi_json> members;  // an object when no other is set
  std::optional<long long> number;
  std::optional<std::vector<webapi_json>> items;  // an array when set

  static webapi_json string(std::string value) { return webapi_json{std::move(value), {}, {}, {}}; }
  static webapi_json object(std::map<std::string, webapi_json> members = {}) {
    return webapi_json{std::nullopt, std::move(members), {}, {}};
  }
  static webapi_json integer(long long value) { return webapi_json{std::nullopt, {}, value, {}}; }
  static webapi_json array(std::vector<webapi_json> values) {
    return webapi_json{std::nullopt, {}, {}, std::move(values)};
  }
};

// The string members of a request's params (an element's bytes) when they
// are an object; members of other kinds are passed over. Anything else, or
// bytes that do not read as one element, gives an empty map.
std::map<std::string, std::string> webapi_string_params(std::string params);

// The framed reply packets.
std::string webapi_reply(std::uint64_t id, const webapi_json& result);
std::string webapi_failed_reply(std::uint64_t id);

// The framed request packet, as a client builds it, for tests and tools:
// `params` are an element's bytes.
std::string webapi_request_packet(std::uint64_t id, const std::string& method,
                                  const std::string& params,
                                  const std::map<std::string, std::string>* session);
// The element bytes of null and of an empty object.
std::string webapi_null_params();
std::string webapi_empty_object_params();

}  // namespace standin
