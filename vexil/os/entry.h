// The executable's entry point (entry.cpp of each side) runs before the run time's own
// start-up, so before any static constructor. What the library above the layer must set up
// by then it does in one function that it defines itself (vexil/core/library_entry.cpp), so
// that the layer needs none of its headers.
#pragma once

// The library's start-up at the entry point; every call after the first does nothing.
extern "C" void VexilLibraryEntry();
