// The page's one link to native code. Every other module reaches the desktop
// layer through these four functions, so adapting to a different bridge is a
// change to this file alone.
//
// The desktop layer injects its API object into every page of the
// application before any script runs; BRIDGE_NAME is where it puts it.
const BRIDGE_NAME = '__TELVO__';

function bridge() {
  const api = globalThis[BRIDGE_NAME];
  if (!api) throw new Error('native bridge unavailable: the page is not running inside the application');
  return api;
}

/** Whether the page runs inside the application with its native bridge. */
export function nativeAvailable() {
  return Boolean(globalThis[BRIDGE_NAME]);
}

/**
 * Invokes a native command with JSON arguments. Resolves with the command's
 * JSON result; rejects with its error text.
 */
export function invoke(cmd, args = {}) {
  return bridge().invoke(cmd, args);
}

/**
 * Invokes a native command whose argument is a raw byte body (a Uint8Array),
 * sent without any text encoding.
 */
export function invokeRaw(cmd, bytes) {
  return bridge().invoke(cmd, bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes));
}

/**
 * Creates a byte channel from native code to this page. `onMessage` receives
 * each message whole, in order, as a Uint8Array. The returned object is what
 * a command argument takes (it serialises as "__CHANNEL__:<id>").
 */
export function channel(onMessage) {
  const Channel = bridge().Channel;
  return new Channel((message) => onMessage(toBytes(message)));
}

/**
 * Listens for a named event from native code or other pages; `cb` receives
 * the event's payload. Resolves with a function that stops listening.
 */
export function listen(event, cb) {
  return bridge().event.listen(event, (e) => cb(e.payload));
}

function toBytes(message) {
  if (message instanceof Uint8Array) return message;
  if (message instanceof ArrayBuffer) return new Uint8Array(message);
  if (ArrayBuffer.isView(message)) return new Uint8Array(message.buffer, message.byteOffset, message.byteLength);
  if (Array.isArray(message)) return Uint8Array.from(message);
  throw new TypeError('byte channel delivered a message that is not bytes');
}
