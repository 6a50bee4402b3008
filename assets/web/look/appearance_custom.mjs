// A person's own accent colour, stored with the console's settings.
import { load } from '../store.mjs';

/** The stored accent as "#rrggbb", or null when none (or an invalid one) is stored. */
export function customAccent() {
  const value = load('accent', null);
  return typeof value === 'string' && /^#[0-9a-fA-F]{6}$/.test(value) ? value : null;
}
