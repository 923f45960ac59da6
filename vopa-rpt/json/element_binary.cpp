// The binary form of elements: the value, then the kind as a signed 32-bit
// integer, in the packet encoding, so a reader learns the kind first.

#include <algorithm>
#include <string>

#include "base/exception.h"
#include "packet/packet.h"
#include "packet/packet_containers.h"
#include "json/element.h"
#include "json/nesting.h"

namespace qorjson {

void element::push(vopa::netbuf& buffer) const { push_(buffer, 0); }

void element::pop(vopa::netbuf& buffer, bool strings_as_netbuf) {
  pop_(buffer, strings_as_netbuf, 0);
}

void element::push_(vopa::netbuf& buffer, int depth) const {
  switch (m_kind) {
    case kind_null:
      break;
    case kind_string:
      vopa::vopa_packet<std::string>::push(buffer, m_value.text);
      break;
    case kind_netbuf:
      // A netbuf travels as a string.
      vopa::vopa_packet<vopa::netbuf>::push(buffer, *m_value.buffer);
      vopa::vopa_packet<int>::push(buffer, kind_string);
      return;
    case kind_array: {
      if (depth >= max_depth) throw nesting_too_deep("push");
      const array_type& items = m_value.array;
      for (auto item = items.rbegin(); item != items.rend(); ++item) item->push_(buffer, depth + 1);
      vopa::vopa_packet<unsigned long long>::push(buffer, items.size());
      break;
    }
    case kind_object: {
      if (depth >= max_depth) throw nesting_too_deep("push");
      for (const auto& [key, item] : m_value.object) {
        item.push_(buffer, depth + 1);
        vopa::vopa_packet<std::string>::push(buffer, key);
      }
      vopa::vopa_packet<unsigned long long>::push(buffer, m_value.object.size());
      break;
    }
    case kind_number:
      vopa::vopa_packet<long long>::push(buffer, m_value.number);
      break;
    case kind_raw_javascript:
    case kind_raw_javascript_nb: {
      // Raw text never travels as text: the tree it describes goes instead.
      element parsed;
      if (m_kind == kind_raw_javascript) {
        parse_json(parsed, m_value.text.data(), static_cast<int>(m_value.text.size()));
      } else {
        const char* text = nullptr;
        int length = 0;
        m_value.buffer->whole(text, length);
        parse_json(parsed, text, length);
      }
      parsed.push_(buffer, depth);
      return;
    }
    default:
      throw vopa::exception::function("push");
  }
  vopa::vopa_packet<int>::push(buffer, m_kind);
}

void element::pop_(vopa::netbuf& buffer, bool strings_as_netbuf, int depth) {
  int kind = kind_null;
  vopa::vopa_packet<int>::pop(buffer, kind);
  switch (kind) {
    case kind_null:
      return;
    case kind_string:
      // Either way the length is read in the signed 32-bit form of a netbuf.
      if (strings_as_netbuf) {
        vopa::vopa_packet<vopa::netbuf>::pop(buffer, make_netbuf());
      } else {
        vopa::netbuf bytes;
        vopa::vopa_packet<vopa::netbuf>::pop(buffer, bytes);
        std::string& text = make_string();
        text.clear();
        bytes.append_from_back(text, bytes.size());
      }
      return;
    case kind_array: {
      if (depth >= max_depth) throw nesting_too_deep("pop");
      array_type& items = make_array();
      unsigned long long count = 0;
      vopa::vopa_packet<unsigned long long>::pop(buffer, count);
      // Every nesting level reserves against the same bytes left, so each
      // reserves no more memory than those bytes: a small packet of deeply
      // nested arrays claiming large counts cannot reserve much per level.
      const std::size_t fits = vopa::packet_io::size(buffer) / sizeof(element);
      items.reserve(items.size() +
                    std::min(vopa::packet_detail::reserve_for(count, buffer), fits));
      for (unsigned long long i = 0; i < count; ++i) {
        items.emplace_back().pop_(buffer, strings_as_netbuf, depth + 1);
      }
      return;
    }
    case kind_object: {
      if (depth >= max_depth) throw nesting_too_deep("pop");
      object_type& entries = make_object();
      unsigned long long count = 0;
      vopa::vopa_packet<unsigned long long>::pop(buffer, count);
      std::string key;
      for (unsigned long long i = 0; i < count; ++i) {
        vopa::vopa_packet<std::string>::pop(buffer, key);
        entries[key].pop_(buffer, strings_as_netbuf, depth + 1);
      }
      return;
    }
    case kind_number:
      vopa::vopa_packet<long long>::pop(buffer, make_number());
      return;
    default:
      throw vopa::exception::function("pop");
  }
}

}  // namespace qorjson
