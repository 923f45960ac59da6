/*
 * Turns the text of a maps or smaps file into entries, using only buffers that the caller
 * supplies. read fills the chunk, cuts it at newlines and hands each line to add_line, which
 * stores a mapping or adds flags to the entry stored last. Paths that are not empty point into the
 * caller's path buffer, so they are good only while it lives and until the next read, which fills
 * it from the start again.
 */
#include "platform/crash/mapping_table.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace platform {

namespace {

// A bounds-checked reader over one line.
class line_reader {
 public:
  line_reader(const char* line, std::size_t length) noexcept : m_at(line), m_end(line + length) {}

  bool at_end() const noexcept { return m_at == m_end; }
  char peek() const noexcept { return at_end() ? '\0' : *m_at; }
  bool take(char c) noexcept {
    // peek gives '\0' at the end as well, so the end needs its own test, or take('\0') would step
    // past it.
    if (peek() != c || at_end()) return false;
    ++m_at;
    return true;
  }
  // At least one hexadecimal digit.
  bool hex(std::uint64_t& value) noexcept {
    value = 0;
    const char* start = m_at;
    for (; !at_end(); ++m_at) {
      const char c = *m_at;
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else break;
      // "1f" gives 1, then 1 * 16 + 15 = 31.
      value = value * 16 + static_cast<unsigned>(digit);
    }
    return m_at != start;
  }
  bool decimal(std::uint64_t& value) noexcept {
    value = 0;
    const char* start = m_at;
    for (; !at_end() && *m_at >= '0' && *m_at <= '9'; ++m_at) value = value * 10 + static_cast<unsigned>(*m_at - '0');
    return m_at != start;
  }
  bool spaces() noexcept {
    const char* start = m_at;
    while (!at_end() && (*m_at == ' ' || *m_at == '\t')) ++m_at;
    return m_at != start;
  }
  bool word(const char*& text, std::size_t& length) noexcept {
    text = m_at;
    while (!at_end() && *m_at != ' ' && *m_at != '\t') ++m_at;
    length = static_cast<std::size_t>(m_at - text);
    return length != 0;
  }
  // The text is not null-terminated and still lies in the caller's line, so it has to be copied to
  // outlive it.
  const char* rest(std::size_t& length) const noexcept {
    length = static_cast<std::size_t>(m_end - m_at);
    return m_at;
  }

 private:
  const char* m_at;
  const char* m_end;
};

// "start-end perms offset major:minor inode [path]"; the path may hold
// blanks and runs to the end of the line.
bool parse_header(const char* line, std::size_t length, mapping& out, const char*& path,
                  std::size_t& path_length) noexcept {
  line_reader in(line, length);
  std::uint64_t start, end, offset, major, minor, inode;
  const char* perms;
  std::size_t perms_length;
  // Each call consumes its field, so the order of the tests is the format itself. Other smaps
  // lines fail early: "AnonHugePages:" starts with a hex digit but has no '-' after it. The length
  // test makes perms[0] to perms[3] valid below.
  if (!in.hex(start) || !in.take('-') || !in.hex(end) || !in.spaces() || !in.word(perms, perms_length) ||
      perms_length != 4 || !in.spaces() || !in.hex(offset) || !in.spaces() || !in.hex(major) || !in.take(':') ||
      !in.hex(minor) || !in.spaces() || !in.decimal(inode) || start > end)
    return false;
  // Skips the padding before the path, so that the path starts at its first character.
  if (!in.at_end() && !in.spaces()) return false;
  out = mapping{};
  out.start = start;
  out.end = end;
  out.offset = offset;
  out.readable = perms[0] == 'r';
  out.writable = perms[1] == 'w';
  out.executable = perms[2] == 'x';
  out.shared = perms[3] == 's';
  out.dev_major = static_cast<unsigned>(major);
  out.dev_minor = static_cast<unsigned>(minor);
  out.inode = inode;
  path = in.rest(path_length);
  return true;
}

// "VmFlags: rd wr mr mw me dd ..." of smaps.
void parse_flags(line_reader in, mapping& out) noexcept {
  const char* flag;
  std::size_t length;
  in.spaces();
  while (in.word(flag, length)) {
    // Comparing two bytes is only valid once the word is known to have two.
    if (length == 2) {
      if (std::memcmp(flag, "dd", 2) == 0) out.dont_dump = true;
      if (std::memcmp(flag, "io", 2) == 0 || std::memcmp(flag, "pf", 2) == 0) out.io = true;
    }
    in.spaces();
  }
}

}  // namespace

mapping_table::mapping_table(mapping* entries, std::size_t capacity, char* paths, std::size_t paths_capacity,
                             char* chunk, std::size_t chunk_size) noexcept
    : m_entries(entries),
      m_capacity(capacity),
      m_paths(paths),
      m_paths_capacity(paths_capacity),
      m_chunk(chunk),
      m_chunk_size(chunk_size) {}

int mapping_table::read(const char* file) noexcept {
  m_size = 0;
  m_paths_used = 0;
  m_truncated = false;
  m_last_kept = false;
  const int fd = open(file, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  std::size_t used = 0;
  bool skipping = false;  // inside a line longer than the chunk
  int result = 0;
  for (;;) {
    // Appends behind the unfinished line kept from the last round. There is room each time,
    // because a full chunk is either dropped or shortened below; a read of zero bytes would look
    // like the end of the file.
    const ssize_t got = ::read(fd, m_chunk + used, m_chunk_size - used);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      // Copied before close can change errno. Entries stored before the failure stay in the table.
      result = errno;
      break;
    }
    if (got == 0) {
      // The last line may lack its newline.
      if (used != 0 && !skipping) add_line(m_chunk, used);
      break;
    }
    used += static_cast<std::size_t>(got);
    std::size_t line_start = 0;
    for (std::size_t i = 0; i < used; ++i) {
      if (m_chunk[i] != '\n') continue;
      // While skipping, this newline ends the overlong line, whose tail is dropped; the line after
      // it is parsed again as usual.
      if (!skipping) add_line(m_chunk + line_start, i - line_start);
      skipping = false;
      line_start = i + 1;
    }
    if (line_start == 0 && used == m_chunk_size) {
      skipping = true;
      used = 0;
    } else {
      // With 100 bytes used and the last newline at index 79, the 20 bytes from index 80 move to
      // the front and the next read goes in behind them. The two ranges may overlap, hence
      // memmove.
      std::memmove(m_chunk, m_chunk + line_start, used - line_start);
      used -= line_start;
    }
  }
  close(fd);
  return result;
}

void mapping_table::add_line(const char* line, std::size_t length) noexcept {
  mapping parsed;
  const char* path;
  std::size_t path_length;
  if (parse_header(line, length, parsed, path, path_length)) {
    // Cleared before the mapping can be dropped, so that the flags of a dropped mapping are not
    // added to the entry before it.
    m_last_kept = false;
    if (m_size == m_capacity) {
      m_truncated = true;
      return;
    }
    // Has to come before the entry is stored, because keep_path compares with the last stored
    // entry.
    parsed.path = keep_path(path, path_length);
    if (parsed.path == nullptr) {
      m_truncated = true;
      return;
    }
    m_entries[m_size++] = parsed;
    m_last_kept = true;
    return;
  }
  static constexpr char flags_key[] = "VmFlags:";
  // sizeof counts the terminating null, so the key is 9 - 1 = 8 characters long.
  constexpr std::size_t key_length = sizeof(flags_key) - 1;
  if (m_last_kept && length >= key_length && std::memcmp(line, flags_key, key_length) == 0)
    parse_flags(line_reader(line + key_length, length - key_length), m_entries[m_size - 1]);
}

// Consecutive mappings of one file share its copy of the path.
const char* mapping_table::keep_path(const char* path, std::size_t length) noexcept {
  if (length == 0) return "";
  if (m_size != 0) {
    const char* previous = m_entries[m_size - 1].path;
    if (std::strlen(previous) == length && std::memcmp(previous, path, length) == 0) return previous;
  }
  // A path of 10 characters needs 11 bytes with its terminator. The used count never passes the
  // capacity, so the subtraction cannot wrap.
  if (m_paths_capacity - m_paths_used < length + 1) return nullptr;
  char* copy = m_paths + m_paths_used;
  std::memcpy(copy, path, length);
  copy[length] = '\0';
  m_paths_used += length + 1;
  return copy;
}

}  // namespace platform
