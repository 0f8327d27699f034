// Wrong use: each marked line must fail to compile, or tsc reports the
// marker as unused.
import {
  Init,
  RegisterEventNotification,
  events,
  addonInfo,
  libraryStatus,
  setLibraryPath,
  RESULT_LIBRARY_UNAVAILABLE,
} from 'lighting-broadcast';

// @ts-expect-error the callback must be a function
RegisterEventNotification('not a function');
// @ts-expect-error the callback is required
RegisterEventNotification();
// @ts-expect-error the callback is the only argument (events.unref() registers without the hold)
RegisterEventNotification(() => {}, false);
// @ts-expect-error the library's path is a string
setLibraryPath(42);
// @ts-expect-error no such state
const wrongState: boolean = libraryStatus().state === 'missing';
// @ts-expect-error a result is a number, not a string
const text: string = Init();
// @ts-expect-error the application id is a string
Init(0x6b1f3c2a);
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

export { text, wrongCode, wrongState };
