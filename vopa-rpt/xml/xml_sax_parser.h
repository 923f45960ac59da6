#pragma once

#include <cstddef>
#include <string>

#include "xml/xml_sax_events.h"

namespace vopa {

// True for TAB, LF, CR and space.
bool xml_whitespace(char c);

// A small incremental reader that turns bytes into xml_sax_events. It knows
// elements, attributes in double quotes, text, comments, the predefined
// entities and numeric character references; it skips processing
// instructions and declarations and does not check that end tags match.
//
// It works byte by byte without look-ahead, so input may arrive in pieces of
// any size, and it keeps no stack, so nesting depth costs nothing. What it
// buffers is bounded: a name (element, end tag or attribute) holds at most
// 8192 bytes, an attribute value or a comment at most 524288, an entity name
// at most 30; text is handed out in pieces once 1024 bytes have gathered,
// and a piece never ends inside a UTF-8 character or between CR and LF.
// Breaking a limit is the only parse error; the parser then stays failed.
// An exception thrown by a receiver passes through push and leaves the
// parser in the middle of a step: drop it then.
class xml_sax_parser {
 public:
  // Feeds bytes. False on a parse error, at the byte that broke a limit
  // (nothing after it is read), and for every push after one; true
  // otherwise, also for an empty input.
  bool push(xml_sax_events* events, const char* data, std::size_t length);
  // Hands out text still gathered (delivered without line-end
  // normalization; an unfinished entity reference is dropped) and clears
  // the buffers. Always true.
  bool finish(xml_sax_events* events);
  // Empties the buffers.
  void clear();

  // A fresh parser, one push of the whole input, then finish; false when
  // the push failed (finish is not called then).
  static bool parse_memory(xml_sax_events* events, const char* data, std::size_t length);
  static bool parse_memory(xml_sax_events* events, const std::string& xml);

 private:
  enum class step { consumed, again, broke_limit };

  step feed(xml_sax_events* events, char c);
  // Hands out the gathered text once it has reached the piece size.
  void hand_out_long_text(xml_sax_events* events);

  int m_state = 10;
  std::string m_buffer;  // the current name, text, attribute value or comment
  std::string m_entity;  // the name between '&' and ';'
  std::string m_attribute_name;
};

}  // namespace vopa
