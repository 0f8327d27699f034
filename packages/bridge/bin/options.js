'use strict';
// The command line of `lighting-broadcast bridge`. Bad input throws a
// UsageError with a message for the user. Credentials are not options: they
// come from the environment or a file (see HELP).
const { UsageError, commonDefaults, positiveNumber, walkArgs, wholeNumber } = require('lighting-broadcast/bin/cli-options');

const HELP = `Usage: lighting-broadcast bridge (--sacn UNIVERSE[:ADDRESS] | --mqtt URL)... [options]

bridge    Initialises the vendor's broadcast library, registers for its
          events and mirrors the latest colours onto sACN (E1.31) and/or an
          MQTT broker, until Ctrl-C or SIGTERM; then publishes "offline",
          unregisters and uninitialises.

sACN (streaming DMX over IP):
  --sacn U[:A]        universe U (1-63999), start address A (1-498, default 1):
                      CL1 red, green, blue on A, A+1, A+2; CL2 on A+3..A+5;
                      ... CL5 on A+12..A+14
  --sacn-unicast HOST send to this host instead of the universe's multicast
                      group (239.255.x.y)
  --sacn-port PORT    UDP port (default 5568)
  --sacn-name NAME    source name (default lighting-broadcast)
  --sacn-priority N   priority 0-200 (default 100)
  --fps N             frames a second at most (default 40); only changes are
                      sent, and the last frame again every 0.8 s when idle
  --blackout-on-exit  send all 15 channels at 0 before stopping

MQTT:
  --mqtt URL          mqtt://HOST[:PORT][/PREFIX] or mqtts://...
                      (default port 1883 / 8883, prefix lighting-broadcast);
                      topics PREFIX/effect, PREFIX/status, PREFIX/state
                      (retained) and PREFIX/availability (online/offline)
  --mqtt-ca FILE      CA certificate (PEM) for an mqtts:// broker
  --mqtt-credentials FILE
                      user name on the first line, password on the second
  --mqtt-client-id ID client id (default lighting-broadcast-<random>)
  --mqtt-rate N       messages a second per topic at most (default 10)
  --ha-discovery      publish Home Assistant discovery (homeassistant/...)

Options:
  --app-id <GUID>     pass this application id to Init (braces allowed)
  --rgb               read colour words as 0x00RRGGBB
                      (default: COLORREF 0x00BBGGRR)
  --json              one JSON object a line (the default when standard
                      output is not a terminal)
  --tty               the terminal view even when standard output is not a
                      terminal
  --duration <s>      stop after this many seconds
  --count <n>         stop after this many events
  -h, --help          show this help

Output:
  terminal  where the colours go, their current values, the counts, and the
            broker connection as it changes
  --json    {"type":"start",...}; {"type":"mqtt","state":...} and
            {"type":"sacn","state":...} as a connection changes;
            {"type":"progress",...} every second; {"type":"stop",...}

Exit status: 0 after a stop (--duration, --count, Ctrl-C, SIGTERM); 1 for
bad options, a broker that refuses the credentials, or another failure; 2
when the library cannot be loaded or lacks one of its functions.

Environment:
  LIGHTING_BROADCAST_MQTT_USERNAME, LIGHTING_BROADCAST_MQTT_PASSWORD
                             the broker's credentials, unless
                             --mqtt-credentials is given (never on the
                             command line, never written out)
  LIGHTING_BROADCAST_ADDON   path of the native module to load instead of
                             the package's own
`;

// UNIVERSE[:ADDRESS]
function universeAddress(text) {
  const match = /^(\d+)(?::(\d+))?$/.exec(text);
  if (!match) throw new UsageError(`--sacn needs UNIVERSE or UNIVERSE:ADDRESS, not "${text}"`);
  return {
    universe: wholeNumber('--sacn universe', match[1], 1, 63999),
    address: match[2] === undefined ? 1 : wholeNumber('--sacn address', match[2], 1, 498),
  };
}

// Options that carry a secret in other tools: refused with the safe way.
const SECRET_FLAGS = new Set(['--password', '--mqtt-password', '--username', '--mqtt-username', '--mqtt-user']);

// argv after "bridge". Returns the parsed options.
function parseBridgeArgs(argv) {
  const options = commonDefaults({
    sacn: null,
    sacnUnicast: undefined,
    sacnPort: undefined,
    sacnName: undefined,
    sacnPriority: undefined,
    fps: undefined,
    blackoutOnExit: false,
    mqtt: null,
    mqttCa: undefined,
    mqttCredentials: undefined,
    mqttClientId: undefined,
    mqttRate: undefined,
    haDiscovery: false,
  });
  walkArgs(argv, options, {
    count: (flag, text) => wholeNumber(flag, text, 1, Number.MAX_SAFE_INTEGER),
    own(flag, arg, takeValue, noValue) {
      switch (flag) {
        case '--sacn':
          options.sacn = universeAddress(takeValue());
          break;
        case '--sacn-unicast':
          options.sacnUnicast = takeValue();
          if (options.sacnUnicast === '') throw new UsageError('--sacn-unicast needs a host');
          break;
        case '--sacn-port':
          options.sacnPort = wholeNumber(flag, takeValue(), 1, 65535);
          break;
        case '--sacn-name':
          options.sacnName = takeValue();
          if (options.sacnName === '' || Buffer.byteLength(options.sacnName) > 63) {
            throw new UsageError('--sacn-name needs a name of 1 to 63 bytes');
          }
          break;
        case '--sacn-priority':
          options.sacnPriority = wholeNumber(flag, takeValue(), 0, 200);
          break;
        case '--fps':
          options.fps = positiveNumber(flag, takeValue());
          if (options.fps < 1 || options.fps > 1000) throw new UsageError(`--fps needs 1 to 1000, not ${options.fps}`);
          break;
        case '--blackout-on-exit':
          noValue();
          options.blackoutOnExit = true;
          break;
        case '--mqtt':
          options.mqtt = takeValue();
          break;
        case '--mqtt-ca':
          options.mqttCa = takeValue();
          break;
        case '--mqtt-credentials':
          options.mqttCredentials = takeValue();
          break;
        case '--mqtt-client-id':
          options.mqttClientId = takeValue();
          break;
        case '--mqtt-rate':
          options.mqttRate = positiveNumber(flag, takeValue());
          if (options.mqttRate < 0.1 || options.mqttRate > 1000) {
            throw new UsageError(`--mqtt-rate needs 0.1 to 1000, not ${options.mqttRate}`);
          }
          break;
        case '--ha-discovery':
          noValue();
          options.haDiscovery = true;
          break;
        default:
          if (SECRET_FLAGS.has(flag)) {
            throw new UsageError(`${flag}: credentials are never taken from the command line (others can read it); ` +
              'set LIGHTING_BROADCAST_MQTT_USERNAME and LIGHTING_BROADCAST_MQTT_PASSWORD, or use --mqtt-credentials FILE');
          }
          if (arg.startsWith('-')) throw new UsageError(`unknown option ${flag}`);
          throw new UsageError(`unexpected argument "${arg}"`);
      }
    },
  });
  if (options.help) return options;
  if (options.sacn === null && options.mqtt === null) throw new UsageError('give --sacn, --mqtt or both');
  const sacnOnly = { '--sacn-unicast': options.sacnUnicast, '--sacn-port': options.sacnPort, '--sacn-name': options.sacnName,
    '--sacn-priority': options.sacnPriority, '--fps': options.fps };
  const mqttOnly = { '--mqtt-ca': options.mqttCa, '--mqtt-credentials': options.mqttCredentials,
    '--mqtt-client-id': options.mqttClientId, '--mqtt-rate': options.mqttRate, '--ha-discovery': options.haDiscovery || undefined };
  for (const [group, needs, flags] of [['--sacn', options.sacn, sacnOnly], ['--mqtt', options.mqtt, mqttOnly]]) {
    if (needs !== null) continue;
    for (const [flag, value] of Object.entries(flags)) {
      if (value !== undefined) throw new UsageError(`${flag} needs ${group}`);
    }
  }
  if (options.blackoutOnExit && options.sacn === null) throw new UsageError('--blackout-on-exit needs --sacn');
  return options;
}

module.exports = { HELP, UsageError, parseBridgeArgs };
