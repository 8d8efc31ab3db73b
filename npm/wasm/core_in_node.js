// The module reads its WebAssembly from the file beside it: emscripten's loader would fetch()
// it in a Node that has fetch (18 and later), which takes no file name.
if (!Module['wasmBinary']) Module['wasmBinary'] = require('fs').readFileSync(require('path').join(__dirname, 'paltex_core.wasm'));
