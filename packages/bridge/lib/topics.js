'use strict';
// What the bridge publishes under its prefix, and the Home Assistant
// discovery messages that describe it.
const { cssOf } = require('./colour');
const { name, version, homepage } = require('../package.json');

function topicsOf(prefix) {
  return {
    effect: `${prefix}/effect`,
    status: `${prefix}/status`,
    state: `${prefix}/state`,
    availability: `${prefix}/availability`,
  };
}

// {"words":[...],"colours":["#rrggbb",...]} of the five words.
function effectPayload(words, order) {
  const list = Array.from(words);
  return JSON.stringify({ words: list, colours: list.map((word) => cssOf(word, order)) });
}

// One sensor per colour (its '#rrggbb' as the state) and one for the last
// status value, all on one device and with the bridge's availability; each
// config names its origin (the software that sent it), as Home Assistant's
// MQTT discovery asks.
function discoveryMessages(discoveryPrefix, prefix, topics) {
  const nodeId = prefix.replace(/[^A-Za-z0-9_-]/g, '_');
  const device = {
    identifiers: [`lighting_broadcast_${nodeId}`],
    name: `Lighting broadcast (${prefix})`,
    manufacturer: 'lighting-broadcast',
    model: name,
    sw_version: version,
  };
  const origin = { name, sw_version: version, ...(homepage ? { support_url: homepage } : {}) };
  const common = {
    availability_topic: topics.availability, payload_available: 'online', payload_not_available: 'offline', device, origin,
  };
  const messages = [];
  for (let i = 0; i < 5; ++i) {
    messages.push({
      topic: `${discoveryPrefix}/sensor/${nodeId}/colour${i + 1}/config`,
      payload: JSON.stringify({
        name: `Colour ${i + 1}`,
        unique_id: `${nodeId}_colour${i + 1}`,
        state_topic: topics.state,
        value_template: `{{ value_json.colours[${i}] }}`,
        icon: 'mdi:palette',
        ...common,
      }),
    });
  }
  messages.push({
    topic: `${discoveryPrefix}/sensor/${nodeId}/status/config`,
    payload: JSON.stringify({
      name: 'Status',
      unique_id: `${nodeId}_status`,
      state_topic: topics.status,
      icon: 'mdi:information-outline',
      ...common,
    }),
  });
  return messages;
}

module.exports = { discoveryMessages, effectPayload, topicsOf };
