#!/usr/bin/env node
'use strict';
// The test suites run by node --test: the one list, for npm test, the
// Windows leg, the matrix and the sanitizer and stress legs (hosts: the
// host policies, for the Bun and Deno legs of the matrix).
//   node scripts/suites.js js|package|stress|windows|hosts...   prints them,
// one a line, as paths from the repository's root with forward slashes.
// Files, not folders: from Node.js 21 on --test takes glob patterns, and
// Node.js 22 and later refuse a folder.
const fs = require('node:fs');
const path = require('node:path');

const root = path.resolve(__dirname, '..');
const FOLDERS = {
  js: 'test/js', package: 'test/package', stress: 'test/stress', windows: 'test/windows', hosts: 'test/hosts',
};

function suites(kind) {
  const folder = FOLDERS[kind];
  if (!folder) throw new Error(`unknown kind of suite '${kind}' (${Object.keys(FOLDERS).join(', ')})`);
  return fs
    .readdirSync(path.join(root, folder))
    .filter((name) => name.endsWith('.test.js'))
    .sort()
    .map((name) => `${folder}/${name}`);
}

module.exports = { suites };

if (require.main === module) {
  try {
    const kinds = process.argv.length > 2 ? process.argv.slice(2) : ['js'];
    process.stdout.write(kinds.flatMap(suites).map((s) => `${s}\n`).join(''));
  } catch (e) {
    console.error(`suites: ${e.message}`);
    process.exit(2);
  }
}
