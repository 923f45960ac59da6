/*
 * Creates the shared document in a function-local static, so concurrent first calls still build
 * one.
 */
#include "config/process_document.h"

namespace qor_tesna {

const vopa::refc_obj<qorjson::i_dom>& process_document() {
  static const vopa::refc_obj<qorjson::i_dom> document = qorjson::create_dom(qorjson::element());
  return document;
}

}  // namespace qor_tesna
