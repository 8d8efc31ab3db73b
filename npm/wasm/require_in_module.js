// emscripten's code for Node calls require() and reads __dirname, which an ES module has not.
import { createRequire } from 'module';
const require = createRequire(import.meta.url);
const __dirname = require('path').dirname(require('url').fileURLToPath(import.meta.url));
