/// <reference types="node" />
// Types of the lighting-broadcast package (CommonJS and ES module entries).
import { EventEmitter } from 'node:events';

/** The options of Node.js's `events.on` and `events.once` (`signal`, ...), as the installed @types/node has them. */
type IteratorOptions = Parameters<typeof EventEmitter.on>[2];
type OnceOptions = Parameters<typeof EventEmitter.once>[2];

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
 * `ERR_LIGHTING_BROADCAST_APPLICATION_ID`) and calls nothing.
 */
export declare function Init(applicationId?: string): Result;

/** Ends the library: the registered callback (raw or the event API's) is dropped first. */
export declare function UnInit(): Result;

/**
 * Registers the process's one event callback, replacing whatever was
 * registered before, by any thread or by the event API. The registration
 * keeps the Node.js event loop alive until UnRegisterEventNotification or
 * UnInit (the event API's `unref()` registers without that hold).
 * Throws a TypeError when `callback` is not a function.
 */
export declare function RegisterEventNotification(callback: (event: BroadcastEvent) => void): Result;

/** Drops the process's one event callback (raw or the event API's), then calls the library. */
export declare function UnRegisterEventNotification(): Result;

/** Where the vendor library stands, from what the addon knows; asking does not load it. */
export interface LibraryStatus {
  /** Not asked for yet, loaded, or unavailable for the life of the process. */
  readonly state: 'not-loaded' | 'loaded' | 'unavailable';
  /** What is (or was) looked up: the base name searched for, or the absolute path set. */
  readonly name: string;
  /** The file loaded, when known; null before a load and when the load failed. */
  readonly path: string | null;
  /** When unavailable: the operating system's reason (dlerror, or the message of GetLastError); else null. */
  readonly reason: string | null;
}

/** Where the vendor library stands: loaded or not, the name or path tried, and the system's reason. */
export declare function libraryStatus(): LibraryStatus;

/**
 * Loads the vendor library from this absolute path instead of searching for
 * it by name; the same as LIGHTING_BROADCAST_LIBRARY, and used by every
 * caller, the native exports included. Call it before the library's first
 * use: once the addon has tried to load the library it throws an Error
 * (code `ERR_LIGHTING_BROADCAST_LIBRARY_LOADED`). A relative path or a
 * non-string throws a TypeError (code `ERR_LIGHTING_BROADCAST_LIBRARY_PATH`).
 */
export declare function setLibraryPath(absolutePath: string): void;

/**
 * How many of the library's events this environment (this thread) has
 * dropped because memory ran out. The first drop also emits a process
 * warning with the code 'LIGHTING_BROADCAST_DROPPED'.
 */
export declare function droppedEvents(): number;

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
  /** The library's state when it answered, with the system's reason when it could not be loaded. */
  library?: LibraryStatus;
}

/** What `'replaced'` tells: which thread registered over this emitter, and what its registration returned. */
export interface ReplacedInfo {
  /** The `threadId` of the thread whose emitter registered (0: the main thread). */
  threadId: number;
  /**
   * 0 when that emitter now holds the registration. Anything else: the
   * library refused it, so it gave the registration up and nobody holds it;
   * add a listener again to register anew.
   */
  result: Result;
}

/** What the event API emits, with each event's arguments. */
export interface BroadcastEventMap {
  /** A status event. */
  status: [status: Status];
  /** An effect event: the object and the same colours as an array. */
  effect: [effect: Effect, colours: Colours];
  /** Another event API of this process (another thread, another copy of the package) registered over this one. */
  replaced: [info: ReplacedInfo];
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
 *   `for await (const [effect, colours] of on(events, 'effect', { signal }))`
 *   needs nothing else (with this package's `on` the loop is typed).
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
 *   Adding a listener again takes the registration back. A registration the
 *   library refuses has displaced the one before it as well: that emitter
 *   hears 'replaced' with the refused result, and the refused one gives the
 *   registration up and emits 'error'.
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

/** What a `for await` loop over `on(events, name)` yields for each event: that event's arguments. */
export type BroadcastEventIterator<K extends BroadcastEventName> = AsyncIterableIterator<BroadcastEventMap[K]>;

/**
 * Node.js's `events.on` itself (the same function), typed for the event API:
 * `for await (const [effect, colours] of on(events, 'effect', { signal }))`
 * gets an `Effect` and `Colours`. With any other emitter it is typed as
 * Node.js's own.
 */
export declare function on<K extends BroadcastEventName>(
  emitter: BroadcastEvents,
  eventName: K,
  options?: IteratorOptions,
): BroadcastEventIterator<K>;
export declare function on<E extends NodeJS.EventEmitter | EventTarget>(
  emitter: E extends BroadcastEvents ? never : E,
  eventName: string | symbol,
  options?: IteratorOptions,
): ReturnType<typeof EventEmitter.on>;

/** Node.js's `events.once` itself, typed for the event API: resolves with the event's arguments. */
export declare function once<K extends BroadcastEventName>(
  emitter: BroadcastEvents,
  eventName: K,
  options?: OnceOptions,
): Promise<BroadcastEventMap[K]>;
export declare function once<E extends NodeJS.EventEmitter | EventTarget>(
  emitter: E extends BroadcastEvents ? never : E,
  eventName: string | symbol,
  options?: OnceOptions,
): Promise<any[]>;

