// lighting-broadcast/simulator as an ES module, beside its require: the
// names each gives (run by simulator.test.js).
import * as sim from 'lighting-broadcast/simulator';
import { createRequire } from 'node:module';

const cjs = createRequire(import.meta.url)('lighting-broadcast/simulator');
process.stdout.write(JSON.stringify({
  esm: Object.keys(sim).filter((k) => k !== 'default').sort(),
  cjs: Object.keys(cjs).sort(),
  same: sim.play === cjs.play,
}));
