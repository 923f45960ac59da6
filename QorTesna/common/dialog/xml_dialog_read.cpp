/*
 * Runs one temporary reader per call, so no state outlives a parse.
 */
#include "dialog/xml_dialog_read.h"

#include "dialog/dialog_element_reader.h"

namespace qor_tesna {

qorjson::element xml_dialog_read(std::string_view text) { return dialog_element_reader(text).read_root(); }

}  // namespace qor_tesna
