// lighting-broadcast/simulator from TypeScript: correct use compiles, each
// marked wrong use does not.
import * as sim from 'lighting-broadcast/simulator';
import type { PlayOptions, Show, ShowEvent, VendorFunction } from 'lighting-broadcast/simulator';

const where: string = sim.simulate({ results: { Init: 5, UnInit: 0 } }).path;
sim.setResult('RegisterEventNotification', 0xffffffff);
const count: number = sim.calls('Init');
const all: Record<VendorFunction, number> = sim.calls();
const ids: string[] = sim.applicationIds();
sim.fireStatus(2, 7);
sim.fireStatus(7, 2n ** 40n, { thread: 63 });
sim.fireEffect([1, 2, 3, 4, 5], { thread: 1 });
sim.fireEffect({ CL1: 1, CL2: 2, CL3: 3, CL4: 4, CL5: 5 });
const events: ShowEvent[] = [{ t: 0, status: 1 }, { t: 5, thread: 2, effect: [1, 2, 3, 4, 5] }, { t: 6, status: 3, type: 9 }];
const options: PlayOptions = { speed: 2, loop: false, threads: 4 };
async function playAll(show: Show): Promise<number> {
  await sim.play();
  await sim.play('show.jsonl', options);
  const { reported } = await sim.play(show);
  const { events: recorded, ms } = await sim.record('out.jsonl', { count: 10, duration: 1000 });
  sim.stop();
  return reported + recorded + ms + (await sim.play(events)).reported;
}
const parsed: Show = sim.parseShow('{"t":0,"status":1}\n');
try {
  sim.readShow('show.jsonl');
} catch (error) {
  if (error instanceof sim.ShowError) console.log(error.line, error.file, error.code);
}
const file: string | null = sim.simulatorPath();
void [where, count, all, ids, playAll, parsed, file];

// @ts-expect-error not one of the four functions
sim.setResult('Start', 0);
// @ts-expect-error a result is a number
sim.simulate({ results: { Init: 'fail' } });
// @ts-expect-error colours are numbers
sim.fireEffect(['red', 'green', 'blue', 'white', 'black']);
// @ts-expect-error an event has a time
const noTime: ShowEvent = { status: 1 };
// @ts-expect-error speed is a number
sim.play('show.jsonl', { speed: 'fast' });
void noTime;
