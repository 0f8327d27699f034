'use strict';
// The library's events as a Node.js EventEmitter, over the addon's one
// process-wide registration:
//
//   'status' (value: Number)
//   'effect' (effect: { CL1..CL5 }, colours: [CL1, CL2, CL3, CL4, CL5])
//
// The emitter registers natively when its first 'status' or 'effect' listener
// is added and unregisters when the last one is removed, so that
// `events.on(emitter, 'effect', { signal })` loops need nothing else.
//
// Keeping the process alive: ref() (the default) registers natively with
// the addon's hold on the event loop, unref() without it (the addon's
// extensions.register(callback, false)); switching while registered
// registers again, which replaces the registration in place (same queue,
// nothing lost). The hold stays the addon's own, so a raw UnInit or
// UnRegisterEventNotification releases it as it does for a raw registration.
//
// One listener per process: the addon keeps a single registered callback for
// the whole process, whichever thread registered it. A raw
// RegisterEventNotification, UnRegisterEventNotification or UnInit replaces
// or ends the emitter's registration without its knowing. Another copy of
// this emitter (a worker thread, a second copy of the package) announces its
// registrations on a BroadcastChannel, so the one it displaced notices and
// emits 'replaced'. The channel holds no loop: a displaced thread that has
// nothing else to do may end before it hears.
const { EventEmitter } = require('node:events');
const { BroadcastChannel, threadId } = require('node:worker_threads');

const LISTENED = new Set(['status', 'effect']);
const CHANNEL_NAME = 'lighting-broadcast:registration';

let instances = 0;

class BroadcastEvents extends EventEmitter {
  #native;
  #registered = false;
  #refed = true;
  #dispatcher = (value) => this.#dispatch(value);
  #announcer = null;
  #token;
  #since = 0n;

  constructor(native) {
    super();
    this.#native = native;
    this.#token = `${process.pid}:${threadId}:${++instances}:${Math.random()}`;
  }

  // Whether this emitter holds the native registration, as far as it knows.
  get registered() {
    return this.#registered;
  }

  // Listening keeps the process alive (the default).
  ref() {
    return this.#setRef(true);
  }

  // Listening no longer keeps the process alive by itself.
  unref() {
    return this.#setRef(false);
  }

  #setRef(refed) {
    if (refed !== this.#refed) {
      this.#refed = refed;
      if (this.#registered) this.#register();
    }
    return this;
  }

  hasRef() {
    return this.#refed;
  }

  // Every way of adding or removing a listener ends in one of these.
  addListener(name, listener) {
    super.addListener(name, listener);
    this.#sync(name, true);
    return this;
  }

  on(name, listener) {
    return this.addListener(name, listener);
  }

  prependListener(name, listener) {
    super.prependListener(name, listener);
    this.#sync(name, true);
    return this;
  }

  removeListener(name, listener) {
    super.removeListener(name, listener);
    this.#sync(name, false);
    return this;
  }

  off(name, listener) {
    return this.removeListener(name, listener);
  }

  removeAllListeners(...names) {
    super.removeAllListeners(...names);
    this.#sync(names.length === 0 ? 'status' : names[0], false);
    return this;
  }

  #wanted() {
    return this.listenerCount('status') + this.listenerCount('effect') > 0;
  }

  // Registers when a listener arrives and it is not registered (also after
  // being replaced or a failed attempt); unregisters with the last one.
  #sync(name, added) {
    if (!LISTENED.has(name)) return;
    if (added && !this.#registered) this.#register();
    else if (!added && this.#registered && !this.#wanted()) this.#unregister();
  }

  #register() {
    const result = this.#native.extensions.register(this.#dispatcher, this.#refed);
    if (result !== 0) {
      // Nothing will come: give the slot back rather than hold the process
      // for events that never arrive.
      this.#registered = false;
      this.#native.UnRegisterEventNotification();
      this.#fail(result);
      return;
    }
    this.#registered = true;
    this.#since = process.hrtime.bigint();
    this.#announce();
  }

  #unregister() {
    this.#registered = false;
    this.#native.UnRegisterEventNotification();
  }

  #dispatch(value) {
    try {
      if (typeof value === 'number') {
        this.emit('status', value);
      } else {
        this.emit('effect', value, [value.CL1, value.CL2, value.CL3, value.CL4, value.CL5]);
      }
    } catch (error) {
      // A listener's throw ends up where any event listener's does in
      // Node.js: 'uncaughtException'.
      process.nextTick(() => {
        throw error;
      });
    }
  }

  #fail(result) {
    const error = new Error(`RegisterEventNotification returned ${result}`);
    error.code = 'ERR_LIGHTING_BROADCAST_REGISTER';
    error.result = result;
    // An 'error' with no listener would end the process: a warning then.
    process.nextTick(() => {
      if (this.listenerCount('error') > 0) this.emit('error', error);
      else process.emitWarning(error.message, { code: error.code });
    });
  }

  // Tells the other emitters of the process that this one now holds the
  // registration; whichever held it before lets it go. Messages from other
  // threads arrive late, so the one registered later wins (by the
  // process-wide monotonic clock).
  #announce() {
    if (!this.#announcer) {
      this.#announcer = new BroadcastChannel(CHANNEL_NAME);
      this.#announcer.unref();
      this.#announcer.onmessage = ({ data }) => {
        if (!this.#registered || !data || data.token === this.#token || data.since < this.#since) return;
        this.#registered = false;
        this.emit('replaced', { threadId: data.threadId });
      };
    }
    this.#announcer.postMessage({ token: this.#token, threadId, since: this.#since });
  }
}

module.exports = { BroadcastEvents };
