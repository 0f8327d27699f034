// The package's ES module entry: the same objects as the CommonJS entry, so
// that code mixing require and import shares one module state.
import { createRequire } from 'node:module';

const cjs = createRequire(import.meta.url)('./index.js');

export const {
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
  on,
  once,
  droppedEvents,
} = cjs;
export default cjs;
