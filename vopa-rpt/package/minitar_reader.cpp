#include "package/minitar_reader.h"

#include <algorithm>
#include <cstdint>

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

// A cursor over the archive that never reads past its end.
class field_reader {
 public:
  explicit field_reader(std::string_view data) : m_rest(data) {}

  std::size_t remaining() const { return m_rest.size(); }

  // A length or count field.
  std::uint32_t length(const field& where) {
    const std::string_view bytes = take(length_size, where);
    std::uint32_t value = 0;
    for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
    if (value > max_field) refuse(where, "of " + std::to_string(value) + " is too large");
    return value;
  }

  std::string_view take(std::size_t count, const field& where) {
    if (count > m_rest.size()) refuse(where, "runs past the end of the archive");
    const std::string_view taken = m_rest.substr(0, count);
    m_rest.remove_prefix(count);
    return taken;
  }

 private:
  std::string_view m_rest;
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
