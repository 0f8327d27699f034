/// <reference types="node" />
// Types of createBridge (lib/bridge): the events mirrored onto sACN and MQTT.
import { EventEmitter } from 'node:events';

/** sACN (E1.31): the five colours as 15 DMX slots from `address` on. */
export interface SacnOptions {
  /** Universe, 1 to 63999. */
  universe: number;
  /** Start address, 1 to 498 (default 1): CL1 red/green/blue, then CL2, ... */
  address?: number;
  /** Send to this host instead of the universe's multicast group. */
  unicast?: string;
  /** UDP port (default 5568). */
  port?: number;
  /** Source name, at most 63 bytes (default "lighting-broadcast"). */
  sourceName?: string;
  /** Priority, 0 to 200 (default 100). */
  priority?: number;
  /** Frames a second at most (default 40); only changes are sent. */
  fps?: number;
  /** The last frame is sent again after this long without one (default 800 ms). */
  keepAliveMs?: number;
  /** The source's 16-byte id (default: random per bridge). */
  cid?: Buffer;
}

/** MQTT: topics under the URL's path (default prefix "lighting-broadcast"). */
export interface MqttOptions {
  /** mqtt://host[:port][/prefix] or mqtts://..., without credentials. */
  url: string;
  username?: string;
  password?: string | Buffer;
  /** CA certificate(s) for mqtts://, as PEM text, or the file to read them from. */
  ca?: string | Buffer;
  caFile?: string;
  clientId?: string;
  /** Messages a second per topic at most (default 10). */
  rate?: number;
  /** Home Assistant discovery under "homeassistant" (true) or this prefix. */
  haDiscovery?: boolean | string;
  /** The first reconnect delay (default 1000 ms); it doubles up to reconnectMaxMs (default 30000). */
  reconnectMinMs?: number;
  reconnectMaxMs?: number;
  connectTimeoutMs?: number;
}

export interface BridgeOptions {
  /** Where events come from (default: the package's `events`). */
  source?: EventEmitter;
  /** How colour words are read: 'bgr' (COLORREF 0x00BBGGRR, default) or 'rgb'. */
  order?: 'bgr' | 'rgb';
  sacn?: SacnOptions;
  /** A URL, or the options. */
  mqtt?: string | MqttOptions;
  /** close() sends all 15 slots at 0 last. */
  blackoutOnExit?: boolean;
}

/** A connection's state, as the 'mqtt' and 'sacn' events give it. */
export interface OutputState {
  state: 'connecting' | 'connected' | 'disconnected' | 'unreachable' | 'refused' | 'closed' | 'failing' | 'sending';
  attempt?: number;
  retryInMs?: number;
  error?: string;
  code?: string | number;
  connects?: number;
}

export interface BridgeStats {
  events: number;
  effects: number;
  statuses: number;
  sacn: { frames: number; keepAlives: number; errors: number } | null;
  mqtt: { connected: boolean; connects: number; messages: number; skipped: number } | null;
}

export interface Bridge extends EventEmitter {
  on(event: 'mqtt' | 'sacn', listener: (state: OutputState) => void): this;
  /** The broker refused the credentials (without a listener: a process warning). */
  on(event: 'error', listener: (error: Error & { code: 'ERR_LIGHTING_BROADCAST_MQTT_REFUSED' }) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  /** The latest colours (null before the first effect) and status. */
  latest(): { words: number[] | null; status: number | null };
  stats(): BridgeStats;
  /** Stops listening; sends the last frames (blackout if asked) and "offline"; closes the sockets. */
  close(options?: { blackout?: boolean }): Promise<void>;
}

/**
 * Mirrors the events onto sACN and/or MQTT until close(). Init and UnInit
 * stay the caller's. Throws a TypeError or RangeError for bad options.
 */
export declare function createBridge(options: BridgeOptions): Bridge;
