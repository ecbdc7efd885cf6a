// The program version, read from the one place it is written: the project()
// line of the top-level CMakeLists.txt, from which the build makes the
// program's version header.
'use strict';
const fs = require('fs');
const path = require('path');

const file = path.resolve(__dirname, '..', '..', '..', 'CMakeLists.txt');
const m = /\bproject\(\s*tallox\s+VERSION\s+([0-9][0-9.]*)/.exec(fs.readFileSync(file, 'utf8'));
if (!m) throw new Error('no project version in ' + file);

module.exports = { VERSION: m[1] };
