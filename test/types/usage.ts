// Correct use from CommonJS TypeScript: must compile.
import { on as nodeOn } from 'node:events';
import lb = require('lighting-broadcast');
import {
  Init,
  UnInit,
  RegisterEventNotification,
  UnRegisterEventNotification,
  RESULT_LIBRARY_UNAVAILABLE,
  RESULT_SYMBOL_MISSING,
  addonInfo,
  events,
  libraryStatus,
  setLibraryPath,
  droppedEvents,
  on,
  once,
  type BroadcastEventIterator,
  type LibraryStatus,
  type Effect,
  type Colours,
  type Result,
  type BroadcastEvent,
} from 'lighting-broadcast';

const results: Result[] = [Init(), Init(undefined), Init('6b1f3c2a-9d84-4e57-b0a3-52c7e91d4f08'), UnInit()];
const unavailable: boolean = results[0] === RESULT_LIBRARY_UNAVAILABLE || results[0] === RESULT_SYMBOL_MISSING;
const code: 998 = lb.RESULT_LIBRARY_UNAVAILABLE;

RegisterEventNotification((event: BroadcastEvent) => {
  if (typeof event === 'number') {
    const status: number = event;
  } else {
    const red: number = event.CL1 + event.CL5;
  }
});
UnRegisterEventNotification();

setLibraryPath('/opt/vendor/libBroadcastAPI64.so');
const status: LibraryStatus = libraryStatus();
if (status.state === 'unavailable') console.log(status.path ?? status.name, status.reason?.trim());
const loaded: boolean = lb.libraryStatus().state === 'loaded';
const why: string | null = status.state === 'unavailable' ? status.reason : status.path;

const where: string = addonInfo.path + addonInfo.libraryName;
const dropped: number = droppedEvents();

events.on('status', (status) => {
  const n: number = status;
});
events.on('effect', (effect: Effect, colours: Colours) => {
  const sum: number = effect.CL1 + colours[4];
  // @ts-expect-error five colours, no sixth
  colours[5];
});
events.once('replaced', ({ threadId, result }) => threadId.toFixed() + (result === 0 ? 'took it' : 'refused'));
events.on('error', (error) => {
  const r: number = error.result;
  const c: 'ERR_LIGHTING_BROADCAST_REGISTER' = error.code;
  const why: string | null | undefined = error.library?.reason;
});
events.unref().ref();
const held: boolean = events.hasRef() && events.registered;
events.off('status', () => {});
events.removeAllListeners('effect').removeAllListeners();

async function loop(signal: AbortSignal): Promise<void> {
  // The package's on (Node.js's own function) types each event's arguments.
  for await (const [effect, colours] of on(events, 'effect', { signal })) {
    const sum: number = effect.CL2 + colours[4];
  }
  for await (const [status] of lb.on(events, 'status')) {
    const n: number = status;
  }
  const statuses: BroadcastEventIterator<'status'> = on(events, 'status');
  const [first] = (await statuses.next()).value;
  const [effect, colours] = await once(events, 'effect', { signal });
  const red: number = effect.CL1 + colours[0] + first;
  const [{ threadId }] = await once(events, 'replaced');
  // Other emitters: typed as Node.js types them.
  for await (const args of on(process, 'message')) console.log(args.length, threadId);
  // Node.js's own on works alike at run time; its types say any[].
  for await (const [anything] of nodeOn(events, 'effect', { signal })) {
    console.log((anything as Effect).CL2);
  }
}

export { unavailable, code, where, held, loop, loaded, why, dropped };

// The bridge.
import { createBridge, type Bridge, type BridgeOptions } from 'lighting-broadcast-bridge';
const bridgeOptions: BridgeOptions = { sacn: { universe: 1, address: 4, fps: 30 }, mqtt: 'mqtt://127.0.0.1/lights' };
const bridge: Bridge = createBridge(bridgeOptions);
bridge.on('mqtt', (state) => state.retryInMs);
const closed: Promise<void> = bridge.close({ blackout: true });
const strip: Bridge = createBridge({ artnet: { universe: 0, host: 'node.local' }, http: '0.0.0.0:8080', pixels: 60,
  layout: 'repeat', reverse: true, brightness: 60, gamma: 2.2 });
const started: Promise<void> = strip.ready();
void closed;
