#!/usr/bin/env node
// paltex's command line, built to WebAssembly: its arguments, the machine's own files, its
// messages and its exit status.
require('../command/paltex.cjs');
