'use strict';
// The library's events as a Node.js EventEmitter, over the addon's one
// process-wide registration:
//
//   'status'   (value: Number)
//   'effect'   (effect: { CL1..CL5 }, colours: [CL1, CL2, CL3, CL4, CL5])
//   'replaced' ({ threadId, result }): another emitter took the registration
//   'error'    (error): the library refused this emitter's registration
//
// The emitter registers natively when its first 'status' or 'effect' listener
// is added and unregisters when the last one is removed, so that
// `events.on(emitter, 'effect', { signal })` loops need nothing else. It
// hears of its listeners as Node.js's process object hears of signal
// listeners: from its own 'newListener' and 'removeListener' listeners.
// Unregistering ends only a registration made in this thread (the addon's
// extensions.unregister()): one that another thread has made since, whether
// or not this emitter has heard of it yet, stays.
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
// nothing else to do may end before it hears. It is open only while the
// emitter is registered: a thread that has let go of the events holds
// nothing of ours.
//
// A refused registration (any result but 0) has displaced the one before it
// all the same: the addon installs the new callback before it asks the
// library. That callback cannot be put back from here (it belongs to another
// thread, or was never this emitter's to keep), so the refused emitter tells
// its owner, which emits 'replaced' with the refused result and may add a
// listener again to register anew, and then gives its registration up
// (extensions.unregister()), so that nothing holds the process or receives
// events for a registration the library said no to.
const { EventEmitter } = require('node:events');
const { BroadcastChannel, threadId } = require('node:worker_threads');
const { debug } = require('./debug');
const { describeFailure } = require('./library-status');

const LISTENED = new Set(['status', 'effect']);

// The effect record's colour words in order: the one list of their keys on
// the JavaScript side (the monitor reads records through here too).
const COLOUR_KEYS = Object.freeze(['CL1', 'CL2', 'CL3', 'CL4', 'CL5']);

// An effect's colours as an Array, CL1 first. A literal: it runs for every
// effect, and a closure per call would cost more than the rest of the emit.
function colours(effect) {
  return [effect.CL1, effect.CL2, effect.CL3, effect.CL4, effect.CL5];
}
const CHANNEL_NAME = 'lighting-broadcast:registration';

let instances = 0;

class BroadcastEvents extends EventEmitter {
  #native;
  #registered = false;
  #refed = true;
  #dispatcher = (value) => this.#dispatch(value);
  #announcer = null;
  #token;
  #since = 0;
  // 'newListener' comes before the listener is added, 'removeListener'
  // after it is gone.
  #onNewListener = (name) => {
    if (LISTENED.has(name) && !this.#registered) this.#register();
  };
  #onRemoveListener = (name) => {
    if (LISTENED.has(name)) this.#unregisterIfUnwanted();
  };

  constructor(native) {
    super();
    this.#native = native;
    this.#token = `${process.pid}:${threadId}:${++instances}:${Math.random()}`;
    this.#hook();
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
      debug('events: %s%s', refed ? 'ref' : 'unref', this.#registered ? ', registering again in place' : '');
      if (this.#registered) this.#register();
    }
    return this;
  }

  hasRef() {
    return this.#refed;
  }

  // removeAllListeners() takes this emitter's own two listeners as well (and
  // removeAllListeners('newListener') or ('removeListener') one of them):
  // they are put back, and whatever went with them is accounted for.
  removeAllListeners(...names) {
    super.removeAllListeners(...names);
    this.#hook();
    this.#unregisterIfUnwanted();
    return this;
  }

  #hook() {
    if (!this.listeners('newListener').includes(this.#onNewListener)) super.on('newListener', this.#onNewListener);
    if (!this.listeners('removeListener').includes(this.#onRemoveListener)) {
      super.on('removeListener', this.#onRemoveListener);
    }
  }

  #unregisterIfUnwanted() {
    if (this.#registered && this.listenerCount('status') + this.listenerCount('effect') === 0) this.#unregister();
  }

  #register() {
    debug('events: registering (%s)', this.#refed ? 'holds the event loop' : 'does not hold the event loop');
    const result = this.#native.extensions.register(this.#dispatcher, this.#refed);
    const since = registrationTime();
    if (result !== 0) {
      // Refused; whatever was registered before is gone already (see the top).
      debug('events: RegisterEventNotification refused with %d; unregistering', result);
      this.#registered = false;
      this.#native.extensions.unregister();
      this.#announce(since, result);
      this.#closeAnnouncer();
      this.#fail(result);
      return;
    }
    debug('events: registered');
    this.#registered = true;
    this.#since = since;
    this.#announce(since, 0);
  }

  #unregister() {
    debug('events: unregistering (last listener removed)');
    this.#registered = false;
    this.#closeAnnouncer();
    // Null: another thread's registration has taken the place of this one's,
    // and is left to it.
    if (this.#native.extensions.unregister() === null) debug('events: the registration was already another\'s; left to it');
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
    const status = this.#libraryStatus();
    const error = new Error(`RegisterEventNotification returned ${result}: ${describeFailure('RegisterEventNotification', result, status)}`);
    error.code = 'ERR_LIGHTING_BROADCAST_REGISTER';
    error.result = result;
    if (status !== null) error.library = status;
    debug('events: %s', error.message);
    // An 'error' with no listener would end the process: a warning then.
    process.nextTick(() => {
      if (this.listenerCount('error') > 0) this.emit('error', error);
      else process.emitWarning(error.message, { code: error.code });
    });
  }

  // What the addon knows of the library's load, when it can tell.
  #libraryStatus() {
    const extensions = this.#native.extensions;
    if (!extensions || typeof extensions.libraryStatus !== 'function') return null;
    try {
      return extensions.libraryStatus();
    } catch {
      return null;
    }
  }

  // Tells the other emitters of the process that this one has just taken
  // the registration (result 0) or displaced it with a refused one; whichever
  // held it before lets it go. Messages from other threads arrive late, so
  // the one registered later wins (by registrationTime()). A message posted
  // is delivered even if this side closes right after.
  #announce(since, result) {
    if (!this.#announcer) {
      this.#announcer = new BroadcastChannel(CHANNEL_NAME);
      this.#announcer.unref();
      this.#announcer.onmessage = ({ data }) => {
        if (!this.#registered || !data || data.token === this.#token || data.since < this.#since) return;
        this.#registered = false;
        this.#closeAnnouncer();
        const result = typeof data.result === 'number' ? data.result : 0;
        debug('events: replaced by thread %d (its registration returned %d)', data.threadId, result);
        this.emit('replaced', { threadId: data.threadId, result });
      };
    }
    this.#announcer.postMessage({ token: this.#token, threadId, since, result });
  }

  #closeAnnouncer() {
    if (this.#announcer === null) return;
    this.#announcer.close();
    this.#announcer = null;
  }
}

// When a registration happened, comparable across the threads of the
// process: process.hrtime counts from each thread's own start in some hosts
// (Bun, Deno), while every thread's time origin plus its own elapsed time
// lands on one time line.
function registrationTime() {
  return performance.timeOrigin + performance.now();
}

module.exports = { BroadcastEvents, COLOUR_KEYS, colours };
