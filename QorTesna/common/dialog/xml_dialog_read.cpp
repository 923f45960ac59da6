#include "dialog/xml_dialog_read.h"

#include "dialog/dialog_tree_builder.h"

namespace qor_tesna {

qorjson::element xml_dialog_read(std::string_view text) { return dialog_tree_builder().read(text); }

}  // namespace qor_tesna
