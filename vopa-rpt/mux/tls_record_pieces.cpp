#include "mux/tls_record_pieces.h"

namespace vopa {
namespace {

constexpr int record_header = 5;

// The size of the record at offset, header included; the rest of the
// buffer when its header is incomplete.
int record_size(const netbuf& records, int offset) {
  const int left = records.size() - offset;
  if (left < record_header) return left;
  unsigned char header[record_header];
  netbuf(records, offset, record_header).copy_front(reinterpret_cast<char*>(header), record_header);
  const int size = record_header + (header[3] << 8 | header[4]);
  return size < left ? size : left;
}

}  // namespace

std::vector<netbuf> tls_record_pieces(const netbuf& records, int max_bytes) {
  std::vector<netbuf> pieces;
  int start = 0;
  int end = 0;
  while (end < records.size()) {
    const int size = record_size(records, end);
    if (end > start && end - start + size > max_bytes) {
      pieces.emplace_back(records, start, end - start);
      start = end;
    }
    end += size;
  }
  if (end > start) pieces.emplace_back(records, start, end - start);
  return pieces;
}

}  // namespace vopa
