/// <reference types="node" />
// Types of lighting-broadcast/simulator: the package's simulator of the
// vendor library, for tests and demos without the vendor's software.
import type { EventEmitter } from 'node:events';
import type { Writable } from 'node:stream';
import type { Colours, Effect, Result } from './index.js';

/** The vendor library's four functions, by name. */
export type VendorFunction = 'Init' | 'RegisterEventNotification' | 'UnInit' | 'UnRegisterEventNotification';

export interface SimulateOptions {
  /** What each function returns from now on (unsigned 32-bit; default 0). */
  results?: Partial<Record<VendorFunction, Result>>;
}

/** A library thread of the simulator's: 0 (the default) to 63. */
export interface ThreadOption {
  thread?: number;
}

/**
 * Points the addon at the simulator (`setLibraryPath`), before the library
 * is first loaded, and starts it afresh: calls and application ids
 * forgotten, every result 0, nothing playing; then `options.results` set.
 * Throws an Error with code `ERR_LIGHTING_BROADCAST_SIMULATE_LOADED` once
 * another library was loaded or tried, and `ERR_LIGHTING_BROADCAST_NO_SIMULATOR`
 * where no simulator is shipped for the platform.
 */
export declare function simulate(options?: SimulateOptions): { path: string };

/** As simulate() does, without the options: calls forgotten, results 0, nothing playing. */
export declare function reset(): void;

/** The simulator's `fn` returns `value` (unsigned 32-bit) from now on. */
export declare function setResult(fn: VendorFunction, value: Result): void;

/** How often `fn` was called since simulate() or reset(). */
export declare function calls(fn: VendorFunction): number;
/** How often each of the four was called. */
export declare function calls(): Record<VendorFunction, number>;

/** The application ids Init received, in order, as "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}" (lower case). */
export declare function applicationIds(): string[];

/**
 * Reports a status event of `type` (any but 1, the effect type) with
 * `value` (unsigned 32-bit, or a BigInt of up to 64 bits: the library's
 * pointer-sized parameter, of which the addon reads the low 32) from a
 * library thread; returns once the library's callback has returned. The
 * application's listener gets it soon after, on the JavaScript thread.
 */
export declare function fireStatus(type: number, value: number | bigint, options?: ThreadOption): void;

/** Reports an effect event with these five colour words from a library thread; returns as fireStatus does. */
export declare function fireEffect(colours: Colours | number[] | Effect, options?: ThreadOption): void;

/** One event of a show: a status (type 2 unless said) or an effect, `t` ms from the show's start. */
export type ShowEvent =
  | { t: number; thread?: number; status: number; type?: number }
  | { t: number; thread?: number; effect: Colours | number[] };

/** A show as read from its file. */
export interface Show {
  /** The first line's fields: `show` (the format's version, 1), `recorded`, `platform`, `library`. */
  info: { show: 1; recorded?: string; platform?: string; library?: string };
  events: ShowEvent[];
  /** The show's length in ms: when a loop starts again. */
  end: number;
}

export interface PlayOptions {
  /** 2 plays twice as fast; default 1. */
  speed?: number;
  /** Start again at the show's end, until stop(). */
  loop?: boolean;
  /** Deal the events out to this many library threads in turn (1 to 64), instead of the threads the show names. */
  threads?: number;
}

/**
 * Plays a show through the simulator's threads with its timing: a show
 * file's name, a Show, or an array of events; `null` or nothing plays the
 * built-in colour wheel (30 events a second times `speed`) until stop().
 * A malformed show throws a ShowError naming its line, and nothing is
 * played. Resolves when the last event was reported (or at stop()) with how
 * many events reached a registered callback.
 */
export declare function play(show?: string | Show | ShowEvent[] | null, options?: PlayOptions): Promise<{ reported: number }>;

/** Stops what play() started; its Promise then resolves. */
export declare function stop(): void;

export interface RecordOptions {
  /** Stop after this many events. */
  count?: number;
  /** Stop after this many milliseconds. */
  duration?: number;
  signal?: AbortSignal;
  /** Fields for the show's first line. */
  info?: { recorded?: string; platform?: string; library?: string };
  /** The emitter to listen on; the package's `events` by default. */
  events?: EventEmitter;
}

/**
 * Records the library's events, as they are delivered, into a show file (or
 * a stream, left open) until `count`, `duration` or `signal`. Every event is
 * put on thread 0 and every status at type 2: the addon does not say which
 * library thread reported an event, nor a status event's type.
 */
export declare function record(destination: string | Writable, options?: RecordOptions): Promise<{ events: number; ms: number }>;

/** Reads a show from its text; throws a ShowError naming the line of the first fault. */
export declare function parseShow(text: string, options?: { file?: string }): Show;
/** Reads a show file whole; throws a ShowError naming the file and line of the first fault. */
export declare function readShow(file: string): Show;

/** A malformed show or an unreadable file: code `ERR_LIGHTING_BROADCAST_SHOW`, with the file and line when known. */
export declare class ShowError extends Error {
  readonly code: 'ERR_LIGHTING_BROADCAST_SHOW';
  readonly file: string | undefined;
  readonly line: number | undefined;
}

/** The four function names, in the simulator's order. */
export declare const FUNCTIONS: readonly VendorFunction[];
/** How many library threads the simulator has (64). */
export declare const MAX_THREADS: number;
/** The simulator's file, once simulate() has run; else null. */
export declare function simulatorPath(): string | null;
