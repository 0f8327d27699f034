/// <reference types="node" />
// Types of the lighting-broadcast package (CommonJS and ES module entries).
import { EventEmitter } from 'node:events';

/**
 * A function's 32-bit result as an unsigned Number (0 to 4294967295): the
 * library's own value (0 is success), or one of the two codes the addon
 * makes itself.
 */
export type Result = number;

/** The vendor library could not be loaded. */
export declare const RESULT_LIBRARY_UNAVAILABLE: 998;
/** The library is loaded but lacks the function that was called. */
export declare const RESULT_SYMBOL_MISSING: 1168;

/** A status event's value: the event's 32-bit parameter, unsigned. */
export type Status = number;

/** An effect event: the five colour words of the library's record, unsigned. */
export interface Effect {
  CL1: number;
  CL2: number;
  CL3: number;
  CL4: number;
  CL5: number;
}

/** The same five colours in order, CL1 first. */
export type Colours = [number, number, number, number, number];

/** The raw callback's one argument: a Number for a status event, an object for an effect. */
export type BroadcastEvent = Status | Effect;

/**
 * Calls the library's Init. Without an argument (or with `undefined`) it
 * passes the application id the addon was built with; with a GUID string
 * ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx", braces allowed, any case) it
 * passes that one. Any other argument throws a TypeError (code
 * 'ERR_LIGHTING_BROADCAST_APPLICATION_ID') and calls nothing.
 */
export declare function Init(applicationId?: string): Result;

/** Ends the library: the registered callback (raw or the event API's) is dropped first. */
export declare function UnInit(): Result;

/**
 * Registers the process's one event callback, replacing whatever was
 * registered before, by any thread or by the event API. The registration
 * keeps the Node.js event loop alive (the event API's unref() registers
 * without that). Throws a TypeError when `callback` is not a function.
 */
export declare function RegisterEventNotification(callback: (event: BroadcastEvent) => void): Result;

/** Drops the process's one event callback (raw or the event API's), then calls the library. */
export declare function UnRegisterEventNotification(): Result;

/** The vendor library's load state; reading it never loads the library. */
export interface LibraryStatus {
  /** 'not-loaded' until the first call that needs the library. */
  state: 'not-loaded' | 'loaded' | 'unavailable';
  /** What is (or was) looked up: the base name, or the absolute path set. */
  name: string;
  /** The file loaded, when known; otherwise null. */
  path: string | null;
  /** Why it is unavailable (the operating system's text); null otherwise. */
  reason: string | null;
}
export declare function libraryStatus(): LibraryStatus;

/**
 * Names the library's file by absolute path, before the first call that
 * loads the library (the environment variable LIGHTING_BROADCAST_LIBRARY does
 * the same). Throws a TypeError (code 'ERR_LIGHTING_BROADCAST_LIBRARY_PATH')
 * for anything but an absolute path, an Error (code
 * 'ERR_LIGHTING_BROADCAST_LIBRARY_LOADED') once the library was looked for.
 */
export declare function setLibraryPath(absolutePath: string): void;

/** Which native module was loaded, and the library base name it was built to look for. */
export interface AddonInfo {
  /** Path of the loaded broadcast_events.node. */
  readonly path: string;
  /** The vendor library's base name, a build setting ("BroadcastAPI64" by default). */
  readonly libraryName: string;
}
export declare const addonInfo: AddonInfo;

/** The error of a registration the library refused (`'error'` event). */
export interface RegistrationError extends Error {
  code: 'ERR_LIGHTING_BROADCAST_REGISTER';
  /** What RegisterEventNotification returned, e.g. 998. */
  result: Result;
}

/** What the event API emits, with each event's arguments. */
export interface BroadcastEventMap {
  /** A status event. */
  status: [status: Status];
  /** An effect event: the object and the same colours as an array. */
  effect: [effect: Effect, colours: Colours];
  /** Another event API of this process (another thread, another copy of the package) took the registration. */
  replaced: [info: { threadId: number }];
  /** The library refused the registration; without a listener this is a process warning instead. */
  error: [error: RegistrationError];
}

export type BroadcastEventName = keyof BroadcastEventMap;
export type BroadcastListener<K extends BroadcastEventName> = (...args: BroadcastEventMap[K]) => void;

/**
 * The library's events as an EventEmitter, over the process's one native
 * registration.
 *
 * - It registers when its first 'status' or 'effect' listener is added (or
 *   when one is added while it is not registered: after 'replaced' or a
 *   failed attempt), and unregisters when the last one is removed; so
 *   `for await (const [effect] of on(events, 'effect', { signal }))` needs
 *   nothing else.
 * - ref() (the default) lets listening keep the process alive; unref() does
 *   not, like a socket's. Switching while listening registers again, in
 *   place: no event is lost.
 * - One callback per process: a raw RegisterEventNotification replaces the
 *   emitter's registration, and a raw UnRegisterEventNotification or UnInit
 *   ends it (and its hold on the process), without the emitter noticing:
 *   `registered` stays true and no event arrives; remove its listeners and
 *   add them again to register anew. The emitter's own unregistering (its
 *   last listener removed) ends a raw registration made meanwhile as well.
 *   Use one or the other.
 * - Worker threads: each thread has its own emitter; the last one to register
 *   gets the events, and the one it displaced loses its hold on its thread's
 *   loop and emits 'replaced' (if that thread is still running by then).
 *   Adding a listener again takes the registration back.
 * - A listener that throws is an uncaught exception, as in any Node.js
 *   emitter; later events still arrive.
 */
export interface BroadcastEvents extends EventEmitter {
  /** Whether this emitter holds the native registration, as far as it knows. */
  readonly registered: boolean;
  /** Listening keeps the process alive (the default). */
  ref(): this;
  /** Listening alone does not keep the process alive. */
  unref(): this;
  /** Whether listening keeps the process alive. */
  hasRef(): boolean;
  on<K extends BroadcastEventName>(event: K, listener: BroadcastListener<K>): this;
  once<K extends BroadcastEventName>(event: K, listener: BroadcastListener<K>): this;
  addListener<K extends BroadcastEventName>(event: K, listener: BroadcastListener<K>): this;
  prependListener<K extends BroadcastEventName>(event: K, listener: BroadcastListener<K>): this;
  prependOnceListener<K extends BroadcastEventName>(event: K, listener: BroadcastListener<K>): this;
  off<K extends BroadcastEventName>(event: K, listener: BroadcastListener<K>): this;
  removeListener<K extends BroadcastEventName>(event: K, listener: BroadcastListener<K>): this;
  removeAllListeners(event?: BroadcastEventName): this;
  listenerCount(event: BroadcastEventName): number;
}

export declare const events: BroadcastEvents;
