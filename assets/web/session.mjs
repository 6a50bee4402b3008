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
    .map((line) => line.replace(/^(a=)+/, ''));
}

const KINDS = ['host', 'prflx', 'srflx', 'relay'];
const TRANSPORTS = ['udp', 'tcp', 'ssltcp', 'tls'];

function isDecimal(token, max) {
  return /^\+?[0-9]+$/.test(token) && Number(token) <= max;
}

function isIpv4(token) {
  const parts = token.split('.');
  return parts.length === 4 && parts.every((p) => /^[0-9]{1,3}$/.test(p) && Number(p) <= 255);
}

function isIpv6(token) {
  if (!/^[0-9A-Fa-f:.]+$/.test(token) || !token.includes(':')) return false;
  const halves = token.split('::');
  if (halves.length > 2) return false;
  const groups = halves.flatMap((h) => (h === '' ? [] : h.split(':')));
  const tail = groups.at(-1) ?? '';
  const width = tail.includes('.') ? (isIpv4(tail) ? groups.length + 1 : NaN) : groups.length;
  const hex = (tail.includes('.') ? groups.slice(0, -1) : groups).every((g) => /^[0-9A-Fa-f]{1,4}$/.test(g));
  return hex && (halves.length === 2 ? width < 8 : width === 8);
}

/**
 * Why one pasted line (without "a=") cannot be a remote ICE candidate, or
 * null when it has a candidate's shape: "candidate:" foundation, component,
 * transport, priority, an IP address (no host names), port, "typ" and kind.
 * The application drops such lines without a word, so the console says why.
 */
export function candidateProblem(line) {
  if (line === 'end-of-candidates') return 'marks the end of candidates; nothing to hand in';
  if (!line.startsWith('candidate:')) return "missing 'candidate:' prefix";
  const tokens = line.slice('candidate:'.length).split(/\s+/).filter((t) => t !== '');
  const [foundation, component, transport, priority, address, port, typ, kind] = tokens;
  if (foundation === undefined) return 'missing foundation';
  if (component === undefined) return 'missing component-id';
  if (!isDecimal(component, 0xffff)) return `bad component-id: ${component}`;
  if (transport === undefined) return 'missing protocol';
  if (!TRANSPORTS.includes(transport.toLowerCase())) return `invalid protocol: ${transport}`;
  if (priority === undefined) return 'missing priority';
  if (!isDecimal(priority, 0xffffffff)) return `bad priority: ${priority}`;
  if (address === undefined) return 'missing address';
  if (!isIpv4(address) && !isIpv6(address)) return `bad address: ${address} (an IP address is needed, not a name)`;
  if (port === undefined) return 'missing port';
  if (!isDecimal(port, 0xffff)) return `bad port: ${port}`;
  if (typ !== 'typ') return `expected 'typ', got: ${typ ?? 'nothing'}`;
  if (kind === undefined) return 'missing candidate type';
  if (!KINDS.includes(kind)) return `unknown candidate type: ${kind}`;
  return null;
}

/**
 * Sorts pasted lines into those to hand in and those left out, each left-out
 * line with its number in the box (counting non-blank lines) and the reason.
 * @returns {{accepted: string[], rejected: {number: number, line: string, reason: string}[]}}
 */
export function sortCandidateLines(text) {
  const accepted = [];
  const rejected = [];
  candidateLines(text).forEach((line, i) => {
    const reason = candidateProblem(line);
    if (reason === null) accepted.push(line);
    else rejected.push({ number: i + 1, line, reason });
  });
  return { accepted, rejected };
}

/** What the text in the ICE servers box will do when the carrier opens. */
export function describeIceServers(text) {
  let servers;
  try {
    servers = parseIceServers(text);
  } catch (e) {
    return e.message;
  }
  if (servers.length === 0) return 'No STUN or TURN server: a direct connection, for peers that reach each other.';
  const urls = servers.flatMap((s) => s.urls);
  const count = (scheme) => urls.filter((u) => u.toLowerCase().startsWith(scheme)).length;
  const stun = count('stun:') + count('stuns:');
  const turn = count('turn:') + count('turns:');
  const summary = `${servers.length} server(s): ${stun} STUN and ${turn} TURN URL(s).`;
  // Remembered lists lack the password, which is never kept.
  const bare = servers.findIndex(
    (s) => s.urls.some((u) => /^turns?:/i.test(u)) && (s.username === undefined || s.credential === undefined),
  );
  return bare < 0 ? summary : `${summary} TURN server ${bare + 1} lacks a username or credential.`;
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
