// Pure helpers of the connection console: reading the ICE server list a
// person typed and describing what arrived, kept apart from the page so they
// can be checked without a browser.
import { LANES } from './carrier-native.mjs';

/**
 * Reads a JSON list of ICE servers: each {urls: text or list of texts,
 * username?: text, credential?: text}. Throws an Error with a readable
 * message for anything else.
 */
export function parseIceServers(text) {
  let list;
  try {
    list = JSON.parse(text.trim() === '' ? '[]' : text);
  } catch (e) {
    throw new Error(`ICE servers are not JSON: ${e.message}`);
  }
  if (!Array.isArray(list)) throw new Error('ICE servers must be a JSON list');
  return list.map((server, i) => {
    if (!server || typeof server !== 'object' || Array.isArray(server)) {
      throw new Error(`ICE server ${i + 1} must be an object`);
    }
    const urls = typeof server.urls === 'string' ? [server.urls] : server.urls;
    if (!Array.isArray(urls) || urls.length === 0 || !urls.every((u) => typeof u === 'string' && u !== '')) {
      throw new Error(`ICE server ${i + 1} needs "urls": a text or a list of texts`);
    }
    const entry = { urls };
    for (const key of ['username', 'credential']) {
      if (server[key] === undefined || server[key] === null) continue;
      if (typeof server[key] !== 'string') throw new Error(`ICE server ${i + 1}: "${key}" must be a text`);
      entry[key] = server[key];
    }
    return entry;
  });
}

/**
 * The server list as the console remembers it between runs: the TURN
 * credentials are secrets and are never stored, so they are left out.
 */
export function withoutCredentials(servers) {
  return servers.map(({ urls, username }) => (username === undefined ? { urls } : { urls, username }));
}

/** Splits pasted remote candidates into lines, dropping blanks and "a=" prefixes. */
export function candidateLines(text) {
  return text
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .map((line) => (line.startsWith('a=') ? line.slice(2) : line));
}

const decoder = new TextDecoder('utf-8', { fatal: true });

/** A one-line description of a message received on a lane. */
export function describeData(lane, bytes) {
  const label = LANES[lane] ?? `lane ${lane}`;
  let shown;
  try {
    shown = JSON.stringify(decoder.decode(bytes.subarray(0, 256)));
  } catch {
    shown = Array.from(bytes.subarray(0, 32), (b) => b.toString(16).padStart(2, '0')).join(' ');
  }
  const more = bytes.byteLength > 256 ? ' …' : '';
  return `${label}: ${bytes.byteLength} bytes ${shown}${more}`;
}
