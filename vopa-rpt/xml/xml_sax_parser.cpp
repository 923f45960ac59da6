/*
 * Runs a state machine over single bytes: push hands each byte to feed, which acts on m_state,
 * gathers names, text and values in shared buffers and calls the receiver when an item or a piece
 * of text is complete. m_buffer serves one purpose at a time, so it is cleared before a new item
 * starts. Progress is kept in the members, which lets one push stop at any byte and the next carry
 * on. finish must follow the last push, or text still gathered is not delivered.
 */
#include "xml/xml_sax_parser.h"

#include <string_view>

#include "text/unicode.h"
#include "xml/xml_entities.h"

namespace vopa {

namespace {

constexpr std::size_t name_limit = 8192;
constexpr std::size_t value_limit = 0x80000;  // attribute values and comments
constexpr std::size_t entity_limit = 30;
constexpr std::size_t text_piece = 1024;

// The reader's states; "again" hands the same character to the new state.
enum state : int {
  failed = -1,
  after_declaration = 0,  // after "?>" or a skipped declaration
  // m_state starts at 10 in the header, which is this value; change the two together.
  between_items = 10,
  expecting_markup = 11,
  after_start_tag = 20,       // after the '>' of a start tag
  after_start_tag_lt = 21,    // after '>' and '<'
  skipping_empty_end = 22,    // the end tag of an element without content
  in_instruction = 30,        // inside "<?"
  instruction_question = 31,  // after '?' inside "<?"
  after_bang = 40,            // after "<!"
  in_declaration = 41,
  after_bang_dash = 50,  // after "<!-"
  in_comment = 51,
  comment_dash = 52,
  comment_dash_dash = 53,
  after_lt = 100,
  element_name = 110,
  after_lt_slash = 111,
  end_tag_name = 112,
  after_tag_slash = 113,  // after '/' in a start tag
  after_name = 120,       // after an element name or an attribute
  attribute_name = 130,
  after_attribute_name = 140,
  after_equals = 141,
  value_start = 142,
  in_value = 143,
  value_ampersand = 144,
  value_entity = 145,
  text_start = 200,
  in_text = 201,
  text_ampersand = 210,
  text_entity = 211,
};

}  // namespace

bool xml_whitespace(char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' '; }

bool xml_sax_parser::push(xml_sax_events* events, const char* data, std::size_t length) {
  for (std::size_t i = 0; i < length && m_state != failed; ++i) {
    // One byte may pass through several states before one consumes it. The '>' of <a> ends the
    // name in element_name, passes after_name and is consumed in attribute_name.
    step s;
    while ((s = feed(events, data[i])) == step::again) {
    }
    if (s == step::broke_limit) m_state = failed;
  }
  return m_state != failed;
}

bool xml_sax_parser::finish(xml_sax_events* events) {
  // Text before an unfinished reference is kept; the reference is dropped.
  const bool in_text_state =
      m_state == in_text || m_state == text_ampersand || m_state == text_entity;
  // Only text is handed out here. What was gathered for an unfinished tag, comment or attribute
  // value is dropped without an event.
  if (in_text_state && !m_buffer.empty()) events->xml_sax_text(m_buffer);
  clear();
  return true;
}

void xml_sax_parser::clear() {
  m_buffer.clear();
  m_entity.clear();
  m_attribute_name.clear();
}

bool xml_sax_parser::parse_memory(xml_sax_events* events, const char* data, std::size_t length) {
  xml_sax_parser parser;
  if (!parser.push(events, data, length)) return false;
  return parser.finish(events);
}

bool xml_sax_parser::parse_memory(xml_sax_events* events, const std::string& xml) {
  return parse_memory(events, xml.data(), xml.size());
}

void xml_sax_parser::hand_out_long_text(xml_sax_events* events) {
  if (m_buffer.size() < text_piece) return;
  // A CR at the end waits, so that a following LF is joined with it; so do
  // the first bytes of a character, so that each piece is whole UTF-8.
  const std::size_t kept = m_buffer.back() == '\r'
                               ? 1
                               : riro::utf8_unfinished_tail(m_buffer.data(), m_buffer.size());
  // With 1024 bytes gathered, of which the last two begin a three-byte character, 1022 are handed
  // out and two stay to start the next piece.
  const std::string tail = m_buffer.substr(m_buffer.size() - kept);
  m_buffer.resize(m_buffer.size() - kept);
  xml_sax_events::prepare_text(m_buffer);
  events->xml_sax_text(m_buffer);
  m_buffer.assign(tail);
}

xml_sax_parser::step xml_sax_parser::feed(xml_sax_events* events, char c) {
  // Appends to a bounded buffer; breaking the bound fails the parse.
  const auto append = [](std::string& buffer, std::string_view bytes, std::size_t limit) {
    // Comparing with the room left avoids a sum that could overflow, and the subtraction cannot
    // wrap because a buffer is cleared before a new limited item starts. A name of 8192 bytes
    // leaves room 0, so one more byte breaks the limit.
    if (bytes.size() > limit - buffer.size()) return step::broke_limit;
    buffer += bytes;
    return step::consumed;
  };
  const std::string_view ch(&c, 1);
  const auto go = [this](int next, step s) {
    m_state = next;
    return s;
  };

  switch (m_state) {
    case after_declaration:
      // Blanks after an instruction or declaration are dropped here; after a tag or comment they
      // reach text_start and become text.
      if (xml_whitespace(c)) return step::consumed;
      return go(between_items, step::again);
    case between_items:
      clear();
      return go(expecting_markup, step::again);
    case expecting_markup:
      if (c == '<') return go(after_lt, step::consumed);
      return go(text_start, step::again);

    case after_start_tag:
      // Whether the element has content shows only in what follows the '>', so no event is sent
      // yet. <a></a> therefore yields end_empty just as <a/> does, while <a> </a> yields children,
      // text and end.
      if (c == '<') return go(after_start_tag_lt, step::consumed);
      events->xml_sax_element_children();
      return go(text_start, step::again);
    case after_start_tag_lt:
      if (c == '/') {
        events->xml_sax_element_end_empty();
        return go(skipping_empty_end, step::consumed);
      }
      events->xml_sax_element_children();
      return go(after_lt, step::again);
    case skipping_empty_end:
      if (c == '>') m_state = between_items;
      return step::consumed;

    case in_instruction:
      if (c == '?') m_state = instruction_question;
      return step::consumed;
    case instruction_question:
      if (c == '>') m_state = after_declaration;
      else if (c != '?') m_state = in_instruction;
      return step::consumed;
    case after_bang:
      if (c == '-') return go(after_bang_dash, step::consumed);
      return go(in_declaration, step::again);
    case in_declaration:
      if (c == '>') m_state = after_declaration;
      return step::consumed;

    case after_bang_dash:
      return go(in_comment, step::consumed);
    case in_comment:
      if (c == '-') return go(comment_dash, step::consumed);
      return append(m_buffer, ch, value_limit);
    // The first '-' is held back until the next byte shows whether it belongs to the text. In
    // "a-b" it is added just before the 'b'; when a second '-' follows, neither is added.
    case comment_dash:
      if (c == '-') return go(comment_dash_dash, step::consumed);
      m_state = in_comment;
      if (append(m_buffer, "-", value_limit) == step::broke_limit) return step::broke_limit;
      return append(m_buffer, ch, value_limit);
    case comment_dash_dash:
      // This character is taken as the closing '>'.
      xml_sax_events::prepare_text(m_buffer);
      events->xml_sax_comment(m_buffer);
      return go(between_items, step::consumed);

    case after_lt:
      clear();
      if (c == '!') return go(after_bang, step::consumed);
      if (c == '?') return go(in_instruction, step::consumed);
      return go(element_name, step::again);
    case element_name:
      // An empty buffer means this is the first byte after '<', where '/' marks an end tag. A
      // later '/' ends the name, as in <br/>.
      if (m_buffer.empty()) {
        if (c == '/') return go(after_lt_slash, step::consumed);
        return append(m_buffer, ch, name_limit);
      }
      if (xml_whitespace(c) || c == '/' || c == '>') {
        events->xml_sax_element_begin(m_buffer);
        return go(after_name, step::again);
      }
      return append(m_buffer, ch, name_limit);
    case after_lt_slash:
      clear();
      return go(end_tag_name, step::again);
    case end_tag_name:
      if (c == '>') {
        events->xml_sax_element_end(m_buffer);
        return go(between_items, step::consumed);
      }
      if (xml_whitespace(c)) return step::consumed;
      return append(m_buffer, ch, name_limit);
    case after_tag_slash:
      // This character is taken as the closing '>'.
      events->xml_sax_element_end_empty();
      return go(between_items, step::consumed);

    case after_name:
      // Both buffers are emptied only now, after their event has been sent. The empty
      // m_attribute_name tells the next state that no name has begun, so '>' and '/' still end the
      // tag there.
      clear();
      return go(attribute_name, step::again);
    case attribute_name:
      if (!m_attribute_name.empty()) {
        if (xml_whitespace(c) || c == '=') return go(after_attribute_name, step::again);
        return append(m_attribute_name, ch, name_limit);
      }
      if (c == '>') return go(after_start_tag, step::consumed);
      if (c == '/') return go(after_tag_slash, step::consumed);
      if (xml_whitespace(c)) return step::consumed;
      return append(m_attribute_name, ch, name_limit);
    case after_attribute_name:
      if (c == '=') m_state = after_equals;
      return step::consumed;
    case after_equals:
      if (c == '"') m_state = value_start;
      return step::consumed;
    case value_start:
      m_buffer.clear();
      m_entity.clear();
      // The first byte after the quote goes on to in_value, so an empty value "" is closed and
      // reported like any other.
      return go(in_value, step::again);
    case in_value:
      if (c == '&') return go(value_ampersand, step::consumed);
      if (c == '"') {
        events->xml_sax_prepare(m_buffer);
        events->xml_sax_element_attribute(m_attribute_name, m_buffer);
        return go(after_name, step::consumed);
      }
      return append(m_buffer, ch, value_limit);
    case value_ampersand:
      m_entity.clear();
      return go(value_entity, step::again);
    case value_entity:
      if (c == ';') {
        // The decoded bytes join the value without being fed again, so a quote that came from a
        // reference does not end it. The separate string lets append test the limit before the
        // value grows.
        std::string decoded;
        xml_decode_entity(m_entity, decoded);
        m_state = in_value;
        return append(m_buffer, decoded, value_limit);
      }
      // Up to 30 bytes may stand before the ';'. A bare '&' gathers whatever follows it, and a
      // 31st byte other than ';' fails the parse.
      return append(m_entity, ch, entity_limit);

    case text_start:
      clear();
      return go(in_text, step::again);
    case in_text:
      if (c == '<') {
        xml_sax_events::prepare_text(m_buffer);
        if (!m_buffer.empty()) events->xml_sax_text(m_buffer);
        return go(after_lt, step::consumed);
      }
      // Runs before the byte is added, so a held CR or partial character is joined with the bytes
      // that follow. At '<' the branch above hands out everything, since nothing can extend the
      // text any more.
      hand_out_long_text(events);
      if (c == '&') return go(text_ampersand, step::consumed);
      m_buffer += c;
      return step::consumed;
    case text_ampersand:
      m_entity.clear();
      return go(text_entity, step::again);
    case text_entity:
      if (c == ';') {
        xml_decode_entity(m_entity, m_buffer);
        return go(in_text, step::consumed);
      }
      return append(m_entity, ch, entity_limit);
  }
  return step::broke_limit;  // not reached: a failed parser is not fed
}

}  // namespace vopa
