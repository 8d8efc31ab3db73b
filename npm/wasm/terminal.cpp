// Whether a standard stream is a terminal, as Node sees it: emscripten's own isatty() takes
// every standard stream for one, and the command would then print its progress into a pipe.
#include <emscripten.h>

EM_JS(int, node_isatty, (int fd), { return require('tty').isatty(fd) ? 1 : 0; });

extern "C" int isatty(int fd) { return node_isatty(fd); }
