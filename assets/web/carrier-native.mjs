// The native carrier as the page sees it: the carrier commands, the
// `carrier_send` body, and the frames that arrive on the carrier's byte
// channel (one tag byte, a 32-bit big-endian length, that many bytes; tag
// 255 is one JSON event, tags 0 to 4 a message received on that lane).
import * as ipc from './core/core.mjs';

/** The five lanes, by number: the lane byte of a send and the tag of a frame. */
export const LANES = Object.freeze(['ctl', 'in', 'mv', 'vid', 'file']);
/** The frame tag of a JSON event. */
export const EVENT_TAG = 255;
const HEADER = 5;

/**
 * Splits one channel message into its frames. A message holds whole frames
 * only; anything left over that is not a whole frame is reported in `error`
 * and dropped, while the frames before it are kept.
 * @returns {{frames: {tag: number, payload: Uint8Array}[], error: string|null}}
 */
export function parseFrames(bytes) {
  const frames = [];
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  let offset = 0;
  while (offset < bytes.byteLength) {
    if (bytes.byteLength - offset < HEADER) {
      return { frames, error: `cut-off frame header at byte ${offset}` };
    }
    const tag = view.getUint8(offset);
    const length = view.getUint32(offset + 1, false);
    const start = offset + HEADER;
    if (length > bytes.byteLength - start) {
      return { frames, error: `frame at byte ${offset} announces ${length} bytes, ${bytes.byteLength - start} left` };
    }
    if (tag !== EVENT_TAG && tag >= LANES.length) {
      return { frames, error: `unknown frame tag ${tag} at byte ${offset}` };
    }
    frames.push({ tag, payload: bytes.subarray(start, start + length) });
    offset = start + length;
  }
  return { frames, error: null };
}

/** Writes frames in the carrier's format; the inverse of parseFrames. */
export function encodeFrames(frames) {
  const total = frames.reduce((sum, f) => sum + HEADER + f.payload.byteLength, 0);
  const out = new Uint8Array(total);
  const view = new DataView(out.buffer);
  let offset = 0;
  for (const { tag, payload } of frames) {
    view.setUint8(offset, tag);
    view.setUint32(offset + 1, payload.byteLength, false);
    out.set(payload, offset + HEADER);
    offset += HEADER + payload.byteLength;
  }
  return out;
}

/** The raw `carrier_send` body: carrier id (big-endian u32), lane, message. */
export function sendBody(id, lane, message) {
  if (!Number.isInteger(id) || id < 0 || id > 0xffffffff) throw new RangeError(`bad carrier id ${id}`);
  if (!Number.isInteger(lane) || lane < 0 || lane >= LANES.length) throw new RangeError(`bad lane ${lane}`);
  const body = new Uint8Array(HEADER + message.byteLength);
  new DataView(body.buffer).setUint32(0, id, false);
  body[4] = lane;
  body.set(message, HEADER);
  return body;
}

const decoder = new TextDecoder();

/**
 * One open native carrier. Events and received messages arrive through the
 * callbacks given to `open`: onEvent(object), onData(lane, bytes) and
 * onFrameError(text) for a channel message that is not whole frames.
 */
export class NativeCarrier {
  /**
   * Opens a carrier. `iceServers` is a list of {urls, username?, credential?}.
   * Resolves with the carrier; rejects with the native error text.
   */
  static async open({ iceServers, relayOnly }, callbacks = {}, bridge = ipc) {
    const handlers = { onEvent() {}, onData() {}, onFrameError() {}, ...callbacks };
    let carrier = null;
    const early = [];  // frames that arrive before the id does
    const data = bridge.channel((bytes) => {
      if (carrier) carrier.#deliver(bytes);
      else early.push(bytes);
    });
    const id = await bridge.invoke('carrier_open', { iceServers, relayOnly: Boolean(relayOnly), data });
    carrier = new NativeCarrier(id, handlers, bridge);
    for (const bytes of early) carrier.#deliver(bytes);
    return carrier;
  }

  #handlers;
  #bridge;

  constructor(id, handlers, bridge) {
    /** The carrier id the native side gave. */
    this.id = id;
    /** "closed" or "failed" once the final state event arrived, else null. */
    this.state = null;
    this.#handlers = handlers;
    this.#bridge = bridge;
  }

  /** The SDP offer; only the first call gets it (later: "offered"). */
  offer() {
    return this.#bridge.invoke('carrier_offer', { id: this.id });
  }

  /** Hands in the remote SDP answer. */
  answer(sdp) {
    return this.#bridge.invoke('carrier_answer', { id: this.id, sdp });
  }

  /** Hands in one remote ICE candidate line. */
  candidate(candidate) {
    return this.#bridge.invoke('carrier_candidate', { id: this.id, candidate });
  }

  /** Sends one message (bytes or text) on a lane, by number or label. */
  send(lane, message) {
    const number = typeof lane === 'string' ? LANES.indexOf(lane) : lane;
    const bytes = typeof message === 'string' ? new TextEncoder().encode(message) : message;
    return this.#bridge.invokeRaw('carrier_send', sendBody(this.id, number, bytes));
  }

  /** "direct", "relay", or "" while no path is selected or after closing. */
  path() {
    return this.#bridge.invoke('carrier_path', { id: this.id });
  }

  /** Closes the carrier; the final state event still arrives. */
  close() {
    return this.#bridge.invoke('carrier_close', { id: this.id });
  }

  #deliver(bytes) {
    const { frames, error } = parseFrames(bytes);
    for (const { tag, payload } of frames) {
      if (tag !== EVENT_TAG) {
        this.#handlers.onData(tag, payload);
        continue;
      }
      let event;
      try {
        event = JSON.parse(decoder.decode(payload));
      } catch {
        this.#handlers.onFrameError('event frame is not JSON');
        continue;
      }
      if (event && event.t === 'state') this.state = event.state;
      this.#handlers.onEvent(event);
    }
    if (error) this.#handlers.onFrameError(error);
  }
}
