// Wrong use: each marked line must fail to compile, or tsc reports the
// marker as unused.
import {
  Init, RegisterEventNotification, events, addonInfo, RESULT_LIBRARY_UNAVAILABLE, libraryStatus, setLibraryPath, on, once,
} from 'lighting-broadcast';

// @ts-expect-error the callback must be a function
RegisterEventNotification('not a function');
// @ts-expect-error the callback is required
RegisterEventNotification();
// @ts-expect-error one argument: further ones do nothing
RegisterEventNotification(() => {}, false);
// @ts-expect-error a result is a number, not a string
const text: string = Init();
// @ts-expect-error the application id is a string
Init(0x6b1f3c2a);
// @ts-expect-error the application id is a string or nothing
Init(null);
// @ts-expect-error a path is a string
setLibraryPath(42);
// @ts-expect-error setLibraryPath needs the path
setLibraryPath();
// @ts-expect-error no such state
const never: boolean = libraryStatus().state === 'missing';
// @ts-expect-error the status is read-only
libraryStatus().path = '/elsewhere';
// @ts-expect-error the reason may be null
const reason: string = libraryStatus().reason;
// @ts-expect-error the result codes are those numbers
const wrongCode: 1168 = RESULT_LIBRARY_UNAVAILABLE;
// @ts-expect-error a status is a number
events.on('status', (status: string) => status);
// @ts-expect-error an effect is an object with CL1..CL5
events.on('effect', (effect: number) => effect);
// @ts-expect-error an effect has no CL6
events.on('effect', (effect) => effect.CL6);
// @ts-expect-error the colours are numbers
events.on('effect', (effect, colours: string[]) => colours);
// @ts-expect-error no such event
events.on('stauts', () => {});
// @ts-expect-error addonInfo is read-only
addonInfo.path = 'elsewhere';
// @ts-expect-error registered is read-only
events.registered = true;

async function loops(): Promise<void> {
  for await (const [effect, colours] of on(events, 'effect')) {
    // @ts-expect-error an effect has no CL6
    effect.CL6;
    // @ts-expect-error the colours are numbers
    const first: string = colours[0];
  }
  for await (const [status] of on(events, 'status')) {
    // @ts-expect-error a status is a number
    status.CL1;
  }
  // @ts-expect-error no such event
  on(events, 'stauts');
  // @ts-expect-error 'replaced' gives the thread and the result
  const [{ thread }] = await once(events, 'replaced');
}

export { text, wrongCode, never, reason, loops };

// The bridge's options.
import { createBridge as bridgeOf } from 'lighting-broadcast-bridge';
// @ts-expect-error a universe is needed
bridgeOf({ sacn: { address: 1 } });
// @ts-expect-error an order is 'bgr' or 'rgb'
bridgeOf({ sacn: { universe: 1 }, order: 'grb' });
