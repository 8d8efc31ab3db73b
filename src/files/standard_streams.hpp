// The three standard streams as a caller may leave them.
#pragma once

namespace paltex {

// Opens descriptors 0, 1 and 2 where the caller left them closed (`paltex ... >&-`), so that
// no file the program opens takes their number: a texture would get the lines printed on
// standard output. A closed standard output gets /dev/full, on which every write fails, so that
// lines lost there are a failure the program reports; the others get /dev/null. On Windows,
// where a file never takes a standard stream's number, the three are put in binary mode.
void prepare_standard_streams();

}  // namespace paltex
