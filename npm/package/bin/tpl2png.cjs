#!/usr/bin/env node
// tpl2png's command line, built to WebAssembly: its arguments, the machine's own files, its
// messages and its exit status.
require('../command/tpl2png.cjs');
