// How the program's allocator treats the memory its stages free.
#pragma once

namespace paltex {

// Has the allocator keep the arrays a stage frees for the stages after it, instead of handing
// each back to the system and taking fresh memory for the next: fresh memory meets a fault a
// page, which costs several microseconds in a process whose threads ran on many processors, and
// the colour choice makes and frees arrays of a few hundred kilobytes for each of its passes.
// For a program to call once, first thing: it sets the allocator of the whole process. Does
// nothing where the allocator has no such settings.
void keep_freed_memory();

}  // namespace paltex
