#pragma once

#include <string>

#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "fileparts/chunk_cache.h"
#include "fileparts/construct_signed_parts.h"

namespace vopa {

// The packet form of signed file parts. A reader takes, from the end: a
// byte string it skips, the signature, then the chunk count and the chunks
// first to last. A chunk is read as a flag that is true when its bytes are
// sent, the bytes or the MD5, a byte string that is skipped, and no_cache.
// The writer pushes the skipped strings empty.

template <>
struct vopa_packet<construct_signed_parts::chunk> {
  template <packet_carrier C>
  static void push(C& c, const construct_signed_parts::chunk& chunk) {
    const bool sent = chunk.md5.empty();
    vopa_packet<bool>::push(c, chunk.no_cache);
    vopa_packet<std::string>::push(c, std::string());
    if (sent) {
      vopa_packet<netbuf>::push(c, chunk.data);
    } else {
      vopa_packet<std::string>::push(c, chunk.md5);
    }
    vopa_packet<bool>::push(c, sent);
  }

  // A chunk taken from the cache must name it by a whole MD5; anything else
  // is "error parsing packet".
  template <packet_carrier C>
  static void pop(C& c, construct_signed_parts::chunk& chunk) {
    bool sent = false;
    vopa_packet<bool>::pop(c, sent);
    chunk.md5.clear();
    chunk.data.clear();
    if (sent) {
      vopa_packet<netbuf>::pop(c, chunk.data);
    } else {
      vopa_packet<std::string>::pop(c, chunk.md5);
      if (chunk.md5.size() != chunk_cache::md5_size) throw_packet_parse_error();
    }
    std::string skipped;
    vopa_packet<std::string>::pop(c, skipped);
    vopa_packet<bool>::pop(c, chunk.no_cache);
  }
};

template <>
struct vopa_packet<construct_signed_parts> {
  template <packet_carrier C>
  static void push(C& c, const construct_signed_parts& parts) {
    vopa_packet<std::vector<construct_signed_parts::chunk>>::push(c, parts.chunks);
    vopa_packet<std::string>::push(c, parts.signature);
    vopa_packet<std::string>::push(c, std::string());
  }

  template <packet_carrier C>
  static void pop(C& c, construct_signed_parts& parts) {
    std::string skipped;
    vopa_packet<std::string>::pop(c, skipped);
    vopa_packet<std::string>::pop(c, parts.signature);
    vopa_packet<std::vector<construct_signed_parts::chunk>>::pop(c, parts.chunks);
  }
};

}  // namespace vopa
