// The program reads its WebAssembly from the file beside it (paltex.cjs, paltex.wasm):
// emscripten's loader would fetch() it in a Node that has fetch (18 and later), which takes no
// file name.
Module['wasmBinary'] = require('fs').readFileSync(__filename.replace(/\.cjs$/, '.wasm'));
