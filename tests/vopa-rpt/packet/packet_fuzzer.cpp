// Packets from a peer: the first byte picks the type to read, the rest is
// the packet. Reading either gives a value or throws the packet errors; a
// string and a netbuf of many chunks holding the same bytes give the same
// outcome; and the value written again reads back as itself, using up
// exactly what was written.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/exception.h"
#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"

namespace {

template <class T>
const T& comparable(const T& value) {
  return value;
}
std::string comparable(const vopa::netbuf& value) { return value.to_string(); }

// What reading a T from a carrier came to: the value and the bytes left, or
// the error's text.
template <class T>
struct outcome {
  std::optional<T> value;
  std::string left_or_error;

  bool operator==(const outcome& other) const {
    if (value.has_value() != other.value.has_value()) return false;
    if (value && comparable(*value) != comparable(*other.value)) return false;
    return left_or_error == other.left_or_error;
  }
};

std::string bytes_of(const std::string& c) { return c; }
std::string bytes_of(const vopa::netbuf& c) { return c.to_string(); }

template <class T, class Carrier>
outcome<T> read(Carrier c) {
  outcome<T> result;
  try {
    T value{};
    vopa::vopa_packet<T>::pop(c, value);
    result.value = std::move(value);
    result.left_or_error = bytes_of(c);
  } catch (const vopa::exception& e) {
    result.left_or_error = e.what();
  }
  return result;
}

template <class T>
void check(const uint8_t* data, size_t size) {
  const outcome<T> from_string = read<T>(std::string(reinterpret_cast<const char*>(data), size));
  const outcome<T> from_netbuf = read<T>(qor::fuzz::chunked_netbuf(data, size));
  if (!(from_string == from_netbuf)) __builtin_trap();
  if (!from_string.value) return;

  vopa::netbuf written;
  vopa::vopa_packet<T>::push(written, *from_string.value);
  const outcome<T> back = read<T>(written);
  if (!back.value || comparable(*back.value) != comparable(*from_string.value) ||
      !back.left_or_error.empty())
    __builtin_trap();
}

using reader = void (*)(const uint8_t*, size_t);
constexpr reader readers[] = {
    check<int>,
    check<long long>,
    check<unsigned short>,
    check<unsigned long long>,
    check<bool>,
    check<std::string>,
    check<vopa::netbuf>,
    check<std::vector<std::string>>,
    check<std::map<std::string, long long>>,
    check<std::set<int>>,
    check<std::map<int, std::set<std::string>>>,
    check<std::vector<std::map<std::string, std::vector<unsigned int>>>>,
};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // packets live in netbufs
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  readers[data[0] % std::size(readers)](data + 1, size - 1);
  return 0;
}
