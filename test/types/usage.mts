// Correct use from an ES module: must compile.
import { Init, events, on, libraryStatus, RESULT_SYMBOL_MISSING, type Effect } from 'lighting-broadcast';
import lb from 'lighting-broadcast';

const result: number = Init('{6B1F3C2A-9D84-4E57-B0A3-52C7E91D4F08}');
const missing: 1168 = RESULT_SYMBOL_MISSING;
events.on('effect', (effect: Effect, [cl1]) => console.log(effect.CL3, cl1 + 1));
lb.events.on('status', (status) => console.log(status.toString(16)));

for await (const [effect, colours] of on(events, 'effect')) console.log(effect.CL1 + colours[2]);
const where: string = libraryStatus().path ?? libraryStatus().name;

export { result, missing, where };
