#pragma once

#include <string>

#include "netbuf/netbuf.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "translate/tr_engine.h"
#include "translate/tr_engine_packet.h"

// The writing side of the translations packet, which the program itself
// never writes: each block is written before the fields beside it, so a
// reader taking from the end meets the fields first and the block last.
namespace qor_test {

// The second block: the last block's bytes, then the resources map.
inline vopa::netbuf tr_second_block(const vopa::tr_packet_resources& resources,
                                    const vopa::netbuf& third = {}) {
  vopa::netbuf out;
  vopa::vopa_packet<vopa::netbuf>::push(out, third);
  vopa::vopa_packet<vopa::tr_packet_resources>::push(out, resources);
  return out;
}

// The first block: the second block, then the languages.
inline vopa::netbuf tr_first_block(const vopa::tr_engine::language_map& languages,
                                   const vopa::netbuf& second = {}) {
  vopa::netbuf out;
  vopa::vopa_packet<vopa::netbuf>::push(out, second);
  vopa::vopa_packet<vopa::tr_engine::language_map>::push(out, languages);
  return out;
}

// The aliases map: entries in ascending key order, each its key and then the
// record's first, second and third string, then the count.
inline void push_tr_aliases(vopa::netbuf& out, const vopa::tr_engine::alias_table& aliases) {
  for (const auto& [name, record] : aliases) {
    vopa::vopa_packet<std::string>::push(out, name);
    vopa::vopa_packet<std::string>::push(out, record.first);
    vopa::vopa_packet<std::string>::push(out, record.second);
    vopa::vopa_packet<std::string>::push(out, record.third);
  }
  vopa::vopa_packet<unsigned int>::push(out, static_cast<unsigned int>(aliases.size()));
}

// The whole packet of the engine's seq, translations and aliases around the
// first block, after `front`, bytes that a reader never looks at.
inline vopa::netbuf tr_packet(const vopa::tr_engine& fields, const vopa::netbuf& first = {},
                              const std::string& front = {}) {
  vopa::netbuf out = vopa::netbuf::from_string(front);
  vopa::vopa_packet<vopa::netbuf>::push(out, first);
  vopa::vopa_packet<std::string>::push(out, fields.seq);
  vopa::vopa_packet<vopa::tr_engine::translation_map>::push(out, fields.translations);
  push_tr_aliases(out, fields.aliases);
  return out;
}

// The packet that gives back every field but the substitutes.
inline vopa::netbuf tr_full_packet(const vopa::tr_engine& fields) {
  return tr_packet(fields, tr_first_block(fields.languages));
}

}  // namespace qor_test
