// A program download in signed parts as the relay sends it. Reading it from
// one string (as the update check does) and from a netbuf of many chunks
// gives the same outcome; every chunk is either sent bytes or a whole MD5;
// a packet read writes back to the same record, using up exactly what was
// written; and save, against an empty cache folder and a key nobody can
// sign for, never hands out bytes nor writes into the cache.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/exception.h"
#include "fileparts/signed_parts_packet.h"
#include "netbuf/netbuf.h"
#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "support/fuzz/scratch_folder.h"

namespace {

// A record in a form that compares: per chunk its MD5, its bytes and
// no_cache; then the signature.
struct flat_parts {
  std::vector<std::string> chunks;
  std::string signature;
  bool operator==(const flat_parts&) const = default;
};

flat_parts flat(const vopa::construct_signed_parts& parts) {
  flat_parts f;
  for (const vopa::construct_signed_parts::chunk& c : parts.chunks) {
    if (!c.md5.empty() && (c.md5.size() != 16 || c.data.size() != 0)) __builtin_trap();
    f.chunks.push_back(c.md5 + "|" + c.data.to_string() + "|" + (c.no_cache ? "1" : "0"));
  }
  f.signature = parts.signature;
  return f;
}

struct outcome {
  std::optional<vopa::construct_signed_parts> parts;
  std::string left_or_error;
  bool operator==(const outcome& other) const {
    if (parts.has_value() != other.parts.has_value()) return false;
    if (parts && !(flat(*parts) == flat(*other.parts))) return false;
    return left_or_error == other.left_or_error;
  }
};

std::string bytes_of(const std::string& c) { return c; }
std::string bytes_of(const vopa::netbuf& c) { return c.to_string(); }

template <class Carrier>
outcome read(Carrier c) {
  outcome result;
  try {
    vopa::construct_signed_parts parts;
    vopa::vopa_packet<vopa::construct_signed_parts>::pop(c, parts);
    result.parts = std::move(parts);
    result.left_or_error = bytes_of(c);
  } catch (const vopa::exception& e) {
    result.left_or_error = e.what();
  }
  return result;
}

// A well-formed 2048-bit key blob whose private key nobody has.
std::string unknown_key() {
  std::string modulus(256, '\x5a');
  modulus.front() = '\xc3';
  modulus.back() = '\x5b';
  return std::string("\x01\x00", 2) + modulus + std::string("\x00\x03\x01\x00\x01", 5);
}

std::string& cache_folder() {
  static std::string folder;
  return folder;
}

bool folder_is_empty(const std::string& folder) {
  std::error_code error;
  return std::filesystem::is_empty(folder, error) && !error;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();
  cache_folder() = qor::fuzz::scratch_folder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const outcome whole = read(std::string(reinterpret_cast<const char*>(data), size));
  const outcome pieces = read(qor::fuzz::chunked_netbuf(data, size));
  if (!(whole == pieces)) __builtin_trap();
  if (!whole.parts) return 0;

  std::string written;
  vopa::vopa_packet<vopa::construct_signed_parts>::push(written, *whole.parts);
  const outcome back = read(written);
  if (!back.parts || !(flat(*back.parts) == flat(*whole.parts)) || !back.left_or_error.empty())
    __builtin_trap();

  static const std::string key = unknown_key();
  vopa::construct_signed_parts parts = *whole.parts;
  vopa::netbuf out = vopa::netbuf::from_string("left over");
  const int result = parts.save(cache_folder(), reinterpret_cast<const unsigned char*>(key.data()),
                                static_cast<int>(key.size()), out);
  if (result == vopa::construct_signed_parts::done || out.size() != 0) __builtin_trap();
  if (!folder_is_empty(cache_folder())) __builtin_trap();
  return 0;
}
