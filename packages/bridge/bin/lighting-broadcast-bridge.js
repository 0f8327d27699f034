#!/usr/bin/env node
'use strict';
// lighting-broadcast-bridge: the same command as `lighting-broadcast bridge`.
require('./main').main(process.argv.slice(2));
