'use strict';
// MQTT credentials, from the environment or from a file: never from the
// command line (other users see it in the process list) and never written
// anywhere by the bridge.
const fs = require('node:fs');

const ENV_USERNAME = 'LIGHTING_BROADCAST_MQTT_USERNAME';
const ENV_PASSWORD = 'LIGHTING_BROADCAST_MQTT_PASSWORD';

// The file: the user name on its first line, the password on its second.
// Returns { username, password, source, warning? }; throws an Error that
// names the file but says nothing of its contents.
function readCredentialsFile(file) {
  let text;
  let mode;
  try {
    mode = fs.statSync(file).mode;
    text = fs.readFileSync(file, 'utf8');
  } catch (error) {
    throw new Error(`cannot read the credentials file ${file}: ${error.code || error.message}`);
  }
  const lines = text.split(/\r?\n/);
  const username = lines[0] || '';
  const password = lines[1];
  if (username === '') throw new Error(`the credentials file ${file} has no user name on its first line`);
  const result = { username, source: 'file' };
  if (password !== undefined && password !== '') result.password = password;
  if (process.platform !== 'win32' && (mode & 0o077) !== 0) {
    result.warning = `the credentials file ${file} can be read by other users (chmod 600 it)`;
  }
  return result;
}

// { username?, password?, source: 'file' | 'environment' | 'none' }.
function findCredentials({ file, env = process.env } = {}) {
  if (file !== undefined) return readCredentialsFile(file);
  const username = env[ENV_USERNAME];
  const password = env[ENV_PASSWORD];
  if (username === undefined && password === undefined) return { source: 'none' };
  if (!username) throw new Error(`${ENV_PASSWORD} is set but ${ENV_USERNAME} is not`);
  return { username, ...(password ? { password } : {}), source: 'environment' };
}

module.exports = { ENV_PASSWORD, ENV_USERNAME, findCredentials, readCredentialsFile };
