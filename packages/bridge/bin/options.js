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
    needs: 'sacn',
    help: [`frames a second at most (default ${byDefault('sacn.fps')}); only changes are`,
      `sent, and the last frame again every ${byDefault('sacn.keepAliveMs') / 1000} s when idle`],
  },
  { name: 'blackout-on-exit', key: 'blackoutOnExit', needs: 'sacn', help: ['send all 15 channels at 0 before stopping'] },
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

const BRIDGE_OPTIONS = [...SACN_OPTIONS, ...MQTT_OPTIONS];

// `usage`: the command as typed, for the help's first line.
function helpText(usage) {
  return `Usage: ${usage} (--sacn UNIVERSE[:ADDRESS] | --mqtt URL)... [options]

bridge    Initialises the vendor's broadcast library, registers for its
          events and mirrors the latest colours onto sACN (E1.31) and/or an
          MQTT broker, until Ctrl-C or SIGTERM; then publishes "offline",
          unregisters and uninitialises.

sACN (streaming DMX over IP):
${optionLines(SACN_OPTIONS)}

MQTT:
${optionLines(MQTT_OPTIONS)}

Options:
${SHARED_OPTION_LINES}

Output:
  terminal  where the colours go, their current values, the counts, and the
            broker connection as it changes
  --json    {"type":"start",...}; {"type":"mqtt","state":...} and
            {"type":"sacn","state":...} as a connection changes;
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
  parseCommandLine(argv, { options: [...SHARED_OPTIONS, ...BRIDGE_OPTIONS], values, unknown: refuseSecret });
  if (values.help) return values;
  if (values.sacn === null && values.mqtt === null) throw new UsageError('give --sacn, --mqtt or both');
  for (const option of BRIDGE_OPTIONS) {
    const given = option.value ? values[option.key] !== undefined : values[option.key];
    if (option.needs && given && values[option.needs] === null) throw new UsageError(`--${option.name} needs --${option.needs}`);
  }
  return values;
}

module.exports = { BRIDGE_OPTIONS, UsageError, helpText, parseBridgeArgs };
