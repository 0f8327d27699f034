'use strict';
// The command line of `lighting-broadcast bridge`: its own options beside
// the shared ones (lighting-broadcast/cli), and its help. Each flag reads
// its value through the createBridge setting it fills: the range and the
// default are the settings table's (../lib/settings.js), in the checks and
// in the help alike, and a message names the flag. Credentials are not
// options: they come from the environment or a file (see the help).
const {
  help: { LIBRARY_SECTION, SHARED_OPTION_LINES, environmentSection, simulatorSection },
  options: { SHARED_OPTIONS, UsageError, nonEmpty, optionLines, parseCommandLine, sharedDefaults },
} = require('lighting-broadcast/cli');
const { SETTINGS, check, numberFromText } = require('../lib/settings');
const { parseHostPort } = require('../lib/output-options');

// The reader of a flag's value for `field`, checked by the settings' table
// (the error naming the flag).
function setting(field, numeric = true) {
  return (text) => {
    try {
      return check(field, numeric ? numberFromText(field, text) : text, 'flag');
    } catch (error) {
      throw new UsageError(error.message);
    }
  };
}
const range = (field) => `${SETTINGS[field].min}-${SETTINGS[field].max}`;
const byDefault = (field) => SETTINGS[field].default;

// UNIVERSE[:ADDRESS]
function universeAddress(text, flag) {
  const match = /^(\d+)(?::(\d+))?$/.exec(text);
  if (!match) throw new UsageError(`${flag} needs UNIVERSE or UNIVERSE:ADDRESS, not "${text}"`);
  return {
    universe: setting('sacn.universe')(match[1]),
    ...(match[2] === undefined ? {} : { address: setting('sacn.address')(match[2]) }),
  };
}

// The bridge's own options; `needs`: the option without which it means
// nothing.
const SACN_OPTIONS = [
  {
    name: 'sacn',
    key: 'sacn',
    value: 'U[:A]',
    read: universeAddress,
    help: [`universe U (${range('sacn.universe')}), start address A (${range('sacn.address')}, default ${byDefault('sacn.address')}):`,
      'CL1 red, green, blue on A, A+1, A+2; CL2 on A+3..A+5;',
      '... CL5 on A+12..A+14'],
  },
  {
    name: 'sacn-unicast',
    key: 'sacnUnicast',
    value: 'HOST',
    read: setting('sacn.unicast', false),
    needs: 'sacn',
    help: ["send to this host instead of the universe's multicast", 'group (239.255.x.y)'],
  },
  {
    name: 'sacn-port',
    key: 'sacnPort',
    value: 'PORT',
    read: setting('sacn.port'),
    needs: 'sacn',
    help: [`UDP port (default ${byDefault('sacn.port')})`],
  },
  {
    name: 'sacn-name',
    key: 'sacnName',
    value: 'NAME',
    read: setting('sacn.sourceName', false),
    needs: 'sacn',
    help: ['source name, at most 63 bytes of UTF-8', `(default ${byDefault('sacn.sourceName')})`],
  },
  {
    name: 'sacn-priority',
    key: 'sacnPriority',
    value: 'N',
    read: setting('sacn.priority'),
    needs: 'sacn',
    help: [`priority ${range('sacn.priority')} (default ${byDefault('sacn.priority')})`],
  },
  {
    name: 'fps',
    key: 'fps',
    value: 'N',
    read: setting('sacn.fps'),
    help: [`frames a second at most (default ${byDefault('sacn.fps')}); only changes are`,
      `sent, and the last frame again every ${byDefault('sacn.keepAliveMs') / 1000} s when idle`,
      '(Art-Net too)'],
  },
  { name: 'blackout-on-exit', key: 'blackoutOnExit', help: ['send every channel at 0 before stopping (Art-Net too)'] },
];

// UNIVERSE[:ADDRESS][@HOST]
function artnetTarget(text, flag) {
  const match = /^(\d+)(?::(\d+))?(?:@(.+))?$/.exec(text);
  if (!match) throw new UsageError(`${flag} needs UNIVERSE, UNIVERSE:ADDRESS or UNIVERSE[:ADDRESS]@HOST, not "${text}"`);
  return {
    universe: setting('artnet.universe')(match[1]),
    ...(match[2] === undefined ? {} : { address: setting('artnet.address')(match[2]) }),
    ...(match[3] === undefined ? {} : { host: match[3] }),
  };
}

const ARTNET_OPTIONS = [
  {
    name: 'artnet',
    key: 'artnet',
    value: 'U[:A][@HOST]',
    read: artnetTarget,
    help: [`ArtDmx to Port-Address U (${range('artnet.universe')}: net*256 + sub-net*16`,
      `+ universe), start address A (default ${byDefault('artnet.address')}), to HOST, or without`,
      "it to the local network's broadcast address; the bridge does",
      'not answer ArtPoll (it only sends)'],
  },
  {
    name: 'artnet-port',
    key: 'artnetPort',
    value: 'PORT',
    read: setting('artnet.port'),
    needs: 'artnet',
    help: [`UDP port (default ${byDefault('artnet.port')})`],
  },
];

// Both light outputs (sACN and Art-Net) send the strip.
const STRIP_OPTIONS = [
  {
    name: 'pixels',
    key: 'pixels',
    value: 'N',
    read: setting('pixels'),
    help: [`RGB pixels (${range('pixels')}, default ${byDefault('pixels')}), 170 a universe over`,
      'consecutive universes from the start universe and address'],
  },
  {
    name: 'layout',
    key: 'layout',
    value: 'L',
    read: (text, flag) => {
      if (text !== 'spread' && text !== 'repeat') throw new UsageError(`${flag} needs spread or repeat, not "${text}"`);
      return text;
    },
    help: ['spread (default: zone 1 on the first fifth, ..., zone 5 on', 'the last) or repeat (CL1..CL5, CL1..CL5, ...)'],
  },
  { name: 'reverse', key: 'reverse', help: ['the strip wired from the other end'] },
  {
    name: 'brightness',
    key: 'brightness',
    value: 'N',
    read: setting('brightness'),
    help: [`${range('brightness')} % (default ${byDefault('brightness')})`],
  },
  {
    name: 'gamma',
    key: 'gamma',
    value: 'G',
    read: setting('gamma'),
    help: [`${SETTINGS.gamma.min.toFixed(1)}-${SETTINGS.gamma.max.toFixed(1)} (default ${SETTINGS.gamma.default.toFixed(1)}: unchanged; LEDs: about 2.2)`],
  },
];

// [HOST:]PORT, 127.0.0.1 unless a host is given.
function hostPort(text, flag) {
  let parsed;
  try {
    parsed = parseHostPort(text);
  } catch {
    throw new UsageError(`${flag} needs [HOST:]PORT, not "${text}"`);
  }
  return { ...parsed, port: setting('http.port')(String(parsed.port)) };
}

const PAGE_OPTIONS = [
  {
    name: 'http',
    key: 'http',
    value: '[HOST:]PORT',
    read: hostPort,
    help: ['serve the live page (the five colours and the status) on',
      'http://HOST:PORT/ (HOST default 127.0.0.1: this machine only);',
      '?zone=N one colour full-window, ?transparent for OBS'],
  },
];

const MQTT_OPTIONS = [
  {
    name: 'mqtt',
    key: 'mqtt',
    value: 'URL',
    read: setting('mqtt.url', false),
    help: ['mqtt://HOST[:PORT][/PREFIX] or mqtts://...',
      '(default port 1883 / 8883, prefix lighting-broadcast);',
      'topics PREFIX/effect, PREFIX/status, PREFIX/state',
      '(retained) and PREFIX/availability (online/offline)'],
  },
  {
    name: 'mqtt-ca',
    key: 'mqttCa',
    value: 'FILE',
    read: nonEmpty,
    needs: 'mqtt',
    help: ['CA certificate (PEM) for an mqtts:// broker'],
  },
  {
    name: 'mqtt-credentials',
    key: 'mqttCredentials',
    value: 'FILE',
    read: nonEmpty,
    needs: 'mqtt',
    help: ['user name on the first line, password on the second'],
  },
  {
    name: 'mqtt-client-id',
    key: 'mqttClientId',
    value: 'ID',
    read: setting('mqtt.clientId', false),
    needs: 'mqtt',
    help: ['client id (default lighting-broadcast-<random>)'],
  },
  {
    name: 'mqtt-rate',
    key: 'mqttRate',
    value: 'N',
    read: setting('mqtt.rate'),
    needs: 'mqtt',
    help: [`PREFIX/effect messages a second at most (default ${byDefault('mqtt.rate')})`],
  },
  {
    name: 'mqtt-state-rate',
    key: 'mqttStateRate',
    value: 'N',
    read: setting('mqtt.stateRate'),
    needs: 'mqtt',
    help: ['PREFIX/state and PREFIX/status (retained, what Home',
      'Assistant records): on change, at most N a second',
      `(default ${byDefault('mqtt.stateRate')})`],
  },
  { name: 'ha-discovery', key: 'haDiscovery', needs: 'mqtt', help: ['publish Home Assistant discovery (homeassistant/...)'] },
];

const BRIDGE_OPTIONS = [...SACN_OPTIONS, ...ARTNET_OPTIONS, ...STRIP_OPTIONS, ...MQTT_OPTIONS, ...PAGE_OPTIONS];

// `usage`: the command as typed, for the help's first line.
function helpText(usage) {
  return `Usage: ${usage} (--sacn UNIVERSE[:ADDRESS] | --artnet UNIVERSE[@HOST] | --mqtt URL | --http PORT)... [options]

bridge    Initialises the vendor's broadcast library, registers for its
          events and mirrors the latest colours onto sACN (E1.31) and/or an
          MQTT broker, until Ctrl-C or SIGTERM; then publishes "offline",
          unregisters and uninitialises.

sACN (streaming DMX over IP):
${optionLines(SACN_OPTIONS)}

Art-Net:
${optionLines(ARTNET_OPTIONS)}

The strip (sACN and Art-Net; MQTT and the page keep the true colours):
${optionLines(STRIP_OPTIONS)}

MQTT:
${optionLines(MQTT_OPTIONS)}

The live page:
${optionLines(PAGE_OPTIONS)}

Options:
${SHARED_OPTION_LINES}

Output:
  terminal  where the colours go, their current values, the counts, and the
            broker connection as it changes
  --json    {"type":"start",...}; {"type":"mqtt"|"sacn"|"artnet"|"http",
            "state":...} as a connection changes;
            {"type":"progress",...} every second; {"type":"stop",...}

${LIBRARY_SECTION}

${simulatorSection('bridge --sacn 1 --sacn-unicast 127.0.0.1')}

Exit status: 0 after a stop (--duration, --count, Ctrl-C, SIGTERM, a closed
standard output); 1 for bad options, a broker that refuses the credentials,
or another failure; 2 when the library cannot be loaded or lacks one of its
functions.

${environmentSection(`  LIGHTING_BROADCAST_MQTT_USERNAME, LIGHTING_BROADCAST_MQTT_PASSWORD
                              the broker's credentials, unless
                              --mqtt-credentials is given (never on the
                              command line, never written out)
`)}
`;
}

// Options that carry a secret in other tools: refused with the safe way.
const SECRET_FLAGS = new Set(['--password', '--mqtt-password', '--username', '--mqtt-username', '--mqtt-user']);

function refuseSecret(flag) {
  if (SECRET_FLAGS.has(flag)) {
    throw new UsageError(`${flag}: credentials are never taken from the command line (others can read it); ` +
      'set LIGHTING_BROADCAST_MQTT_USERNAME and LIGHTING_BROADCAST_MQTT_PASSWORD, or use --mqtt-credentials FILE');
  }
}

// argv after "bridge". Returns the parsed options.
function parseBridgeArgs(argv) {
  const values = sharedDefaults();
  for (const option of BRIDGE_OPTIONS) values[option.key] = option.value ? undefined : false;
  values.sacn = null;
  values.mqtt = null;
  values.artnet = null;
  values.http = null;
  parseCommandLine(argv, { options: [...SHARED_OPTIONS, ...BRIDGE_OPTIONS], values, unknown: refuseSecret });
  if (values.help) return values;
  if (values.sacn === null && values.mqtt === null && values.artnet === null && values.http === null) {
    throw new UsageError('give --sacn, --artnet, --mqtt or --http (one or more)');
  }
  // The strip, the frame rate and the blackout are for the light outputs.
  const lights = values.sacn !== null || values.artnet !== null;
  for (const key of ['pixels', 'layout', 'brightness', 'gamma', 'fps']) {
    if (values[key] !== undefined && !lights) throw new UsageError(`--${key} needs --sacn or --artnet`);
  }
  for (const key of ['reverse', 'blackoutOnExit']) {
    if (values[key] && !lights) throw new UsageError(`--${key === 'reverse' ? 'reverse' : 'blackout-on-exit'} needs --sacn or --artnet`);
  }
  for (const option of BRIDGE_OPTIONS) {
    const given = option.value ? values[option.key] !== undefined : values[option.key];
    if (option.needs && given && values[option.needs] === null) throw new UsageError(`--${option.name} needs --${option.needs}`);
  }
  return values;
}

module.exports = { BRIDGE_OPTIONS, UsageError, helpText, parseBridgeArgs };
