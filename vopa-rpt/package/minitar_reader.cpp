#include "package/minitar_reader.h"

#include <algorithm>
#include <cstdint>

#include "base/byte_reader.h"
#include "base/exception.h"
#include "package/package_names.h"

namespace vopa {

namespace {

constexpr std::uint32_t max_field = 0x7fffffff;
constexpr std::size_t length_size = 4;

// Names a field for an error text; entry 0 is the archive's header.
struct field {
  const char* what;
  std::uint32_t entry = 0;
};

[[noreturn]] void refuse(const field& where, const std::string& reason) {
  exception failure = exception::function("read_minitar");
  failure.stream() << ": ";
  if (where.entry > 0) failure.stream() << "entry " << where.entry << " ";
  failure.stream() << where.what << " " << reason;
  throw failure;
}

// The archive's fields, each refused with its name when it is not there.
class field_reader {
 public:
  explicit field_reader(std::string_view data) : m_bytes(data) {}

  std::size_t remaining() const { return m_bytes.remaining(); }

  // A length or count field.
  std::uint32_t length(const field& where) {
    std::uint32_t value = 0;
    if (!m_bytes.read(value, byte_order::little)) refuse(where, "runs past the end of the archive");
    if (value > max_field) refuse(where, "of " + std::to_string(value) + " is too large");
    return value;
  }

  std::string_view take(std::size_t count, const field& where) {
    std::string_view taken;
    if (!m_bytes.read_bytes(count, taken)) refuse(where, "runs past the end of the archive");
    return taken;
  }

 private:
  byte_reader m_bytes;
};

}  // namespace

minitar_archive read_minitar(const std::string& archive) {
  field_reader reader(archive);
  minitar_archive result;
  result.root = reader.take(reader.length({"root name length"}), {"root name"});
  if (!valid_root_name(result.root)) refuse({"root name"}, "is not a single folder name");

  const std::uint32_t count = reader.length({"entry count"});
  // Each entry takes at least its two length fields: a hostile count cannot
  // make this reserve more than the archive could hold.
  result.entries.reserve(std::min<std::size_t>(count, reader.remaining() / (2 * length_size)));
  for (std::uint32_t entry = 1; entry <= count; ++entry) {
    minitar_entry item;
    item.name = reader.take(reader.length({"name length", entry}), {"name", entry});
    if (!valid_entry_name(item.name))
      refuse({"name", entry}, "is not a relative path inside the package");
    item.data = reader.take(reader.length({"data length", entry}), {"data", entry});
    result.entries.push_back(item);
  }
  return result;
}

}  // namespace vopa
