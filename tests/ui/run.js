#!/usr/bin/env node
// Runs the browser tests one file after another with node's test runner.
// Usage: node tests/ui/run.js [name filter]   e.g. node tests/ui/run.js edit
// Environment: TALLOX_BINARY (default build/tallox), TALLOX_TEST_OUTPUT
// (screenshots; default build/test-output/ui), TALLOX_CHROMIUM (default /usr/bin/chromium).
'use strict';
const fs = require('fs');
const path = require('path');
const { spawnSync } = require('child_process');

const dir = __dirname;
const filter = process.argv[2] || '';
const files = fs.readdirSync(dir).filter((f) => f.endsWith('.test.js') && f.includes(filter)).sort()
  .map((f) => path.join(dir, f));
if (files.length === 0) {
  console.error('no test file matches ' + JSON.stringify(filter));
  process.exit(2);
}
const r = spawnSync(process.execPath,
  ['--test', '--test-concurrency=1', '--test-reporter=spec', ...files],
  { stdio: 'inherit', env: { ...process.env, TZ: 'Europe/Prague' } });
process.exit(r.status ?? 1);
