#pragma once

// A view of a result slot that the caller owns: two machine words, the
// address of the caller's descriptor table for T and the address of the
// slot. The receiver writes the result only through the table that came with
// the view. Like xapi_in it borrows for the one call that receives it.
//
// Each value type has its own specialisation beside this file
// (xapi_out_<type>.h) with the table's exact byte layout.
template <class T>
class xapi_out;
