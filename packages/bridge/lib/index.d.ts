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
  /** Source name, at most 63 bytes of UTF-8 (default "lighting-broadcast"). */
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
  /** <prefix>/effect messages a second at most (default 10). */
  rate?: number;
  /** The retained <prefix>/state and <prefix>/status: on change, at most this many a second (default 2). */
  stateRate?: number;
  /** Home Assistant discovery under "homeassistant" (true) or this prefix. */
  haDiscovery?: boolean | string;
  /** The first reconnect delay (default 1000 ms); it doubles up to reconnectMaxMs (default 30000). */
  reconnectMinMs?: number;
  reconnectMaxMs?: number;
  connectTimeoutMs?: number;
}

/** Art-Net: ArtDmx to a node, or to the local network's broadcast address. */
export interface ArtNetOptions {
  /** The 15-bit Port-Address, 0 to 32767 (net * 256 + sub-net * 16 + universe). */
  universe: number;
  /** Start address, 1 to 498 (default 1). */
  address?: number;
  /** Send to this host (resolved once); default: the broadcast address of the first network that is not loopback. */
  host?: string;
  /** UDP port (default 6454). */
  port?: number;
  /** Frames a second at most (default 40); only changes are sent. */
  fps?: number;
  /** The last frame is sent again after this long without one (default 800 ms). */
  keepAliveMs?: number;
}

/** The live page (Server-Sent Events). */
export interface HttpOptions {
  /** Default 127.0.0.1. */
  host?: string;
  /** 0 for any free port (see targets.http.url). */
  port: number;
  /** Pushes a second at most (default 25). */
  rate?: number;
  /** Viewers at once (default 100); more get 503. */
  maxViewers?: number;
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
  /** A universe, or the options. */
  artnet?: number | ArtNetOptions;
  /** A port, "[HOST:]PORT", or the options. */
  http?: number | string | HttpOptions;
  /** RGB pixels of the strip on sACN and Art-Net, 1 to 10880 (default 5), 170 a universe. */
  pixels?: number;
  /** 'spread' (default: zone 1 on the first fifth, ...) or 'repeat' (CL1..CL5, CL1..CL5, ...). */
  layout?: 'spread' | 'repeat';
  /** The strip wired from the other end. */
  reverse?: boolean;
  /** 0 to 100 (default 100), for sACN and Art-Net. */
  brightness?: number;
  /** 1 to 3 (default 1: unchanged), for sACN and Art-Net. */
  gamma?: number;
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
  artnet: { frames: number; keepAlives: number; errors: number } | null;
  http: { viewers: number; pushes: number; refused: number } | null;
  mqtt: { connected: boolean; connects: number; messages: number; skipped: number } | null;
}

export interface Bridge extends EventEmitter {
  on(event: 'mqtt' | 'sacn', listener: (state: OutputState) => void): this;
  /**
   * What trying again cannot cure: the broker refused the credentials, the sACN host does not
   * resolve, ... (without a listener: a process warning).
   */
  on(event: 'error', listener: (error: Error & { code?: string }) => void): this;
  on(event: string | symbol, listener: (...args: any[]) => void): this;
  /** The latest colours (null before the first effect) and status. */
  latest(): { words: number[] | null; status: number | null };
  stats(): BridgeStats;
  /** Resolves once the Art-Net socket and the page listen; rejects with what kept one from starting. */
  ready(): Promise<void>;
  /** Stops listening; sends the last frames (blackout if asked) and "offline"; closes the sockets. */
  close(options?: { blackout?: boolean }): Promise<void>;
}

/**
 * Mirrors the events onto sACN and/or MQTT until close(). Init and UnInit
 * stay the caller's. Throws a TypeError or RangeError for bad options.
 */
export declare function createBridge(options: BridgeOptions): Bridge;
