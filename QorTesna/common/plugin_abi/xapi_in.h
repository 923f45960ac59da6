#pragma once

// A read-only view of a value that another module owns: two machine words,
// the address of the owner's descriptor table for T and the address of the
// value. The receiver reads the value only through the table that came with
// the view, so the owner's code runs on the owner's object. A view borrows:
// it is valid for the call that receives it; a receiver that keeps the value
// copies it during the call.
//
// Each value type has its own specialisation beside this file
// (xapi_in_<type>.h) with the table's exact byte layout.
template <class T>
class xapi_in;
