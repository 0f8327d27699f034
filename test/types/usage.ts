// Correct use from CommonJS TypeScript: must compile.
import { on } from 'node:events';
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
events.once('replaced', ({ threadId }) => threadId.toFixed());
events.on('error', (error) => {
  const r: number = error.result;
  const c: 'ERR_LIGHTING_BROADCAST_REGISTER' = error.code;
});
events.unref().ref();
const held: boolean = events.hasRef() && events.registered;
events.off('status', () => {});
events.removeAllListeners('effect').removeAllListeners();

async function loop(signal: AbortSignal): Promise<void> {
  for await (const [effect] of on(events, 'effect', { signal })) {
    console.log((effect as Effect).CL2);
  }
}

export { unavailable, code, where, held, loop, why, dropped };
