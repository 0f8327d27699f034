// lighting-broadcast/simulator as an ES module, beside its require: the
// names each gives (run by simulator.test.js).
import * as sim from 'lighting-broadcast/simulator';
import { createRequire } from 'node:module';

const cjs = createRequire(import.meta.url)('lighting-broadcast/simulator');
// Beside the names, an ES module view of CommonJS has 'default' and, from
// Node.js 23 and in Deno, 'module.exports': both the exports object itself.
const whole = ['default', 'module.exports'].filter((k) => k in sim);
process.stdout.write(JSON.stringify({
  esm: Object.keys(sim).filter((k) => !whole.includes(k)).sort(),
  whole: whole.every((k) => sim[k] === cjs),
  cjs: Object.keys(cjs).sort(),
  same: sim.play === cjs.play,
}));
