// XML from a peer: the reader turns any bytes into events or stops at a
// broken limit, and the bytes arriving in pieces give exactly the events and
// the outcome of the whole input read at once.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "support/fuzz/fuzz_runtime.h"
#include "support/fuzz/input_pieces.h"
#include "vopa-rpt/xml/xml_events_support.h"
#include "xml/xml_sax_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qor::fuzz::start_runtime();  // the table of named entities
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xml_test::event_trace whole;
  const bool whole_read =
      vopa::xml_sax_parser::parse_memory(&whole, reinterpret_cast<const char*>(data), size);

  xml_test::event_trace pieces;
  vopa::xml_sax_parser parser;
  bool pieces_read = true;
  qor::fuzz::for_each_piece(data, size, [&](const uint8_t* piece, size_t length) {
    if (pieces_read)
      pieces_read = parser.push(&pieces, reinterpret_cast<const char*>(piece), length);
  });
  if (pieces_read) parser.finish(&pieces);

  if (pieces_read != whole_read || pieces.events != whole.events) __builtin_trap();
  return 0;
}
