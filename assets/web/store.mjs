// Small persistent settings of the console, kept in the page's local storage.
const PREFIX = 'telvo.console.';

/** The stored value of `key`, or `fallback` when there is none or storage is off. */
export function load(key, fallback) {
  try {
    const text = globalThis.localStorage?.getItem(PREFIX + key);
    return text === null || text === undefined ? fallback : JSON.parse(text);
  } catch {
    return fallback;
  }
}

/** Stores `value` under `key`; silently does nothing when storage is off. */
export function save(key, value) {
  try {
    globalThis.localStorage?.setItem(PREFIX + key, JSON.stringify(value));
  } catch {
    // Storage may be full or disabled; the console works without it.
  }
}
