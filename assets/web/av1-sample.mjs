// The AV1 sample stream belongs to the full remote-control client, which this build does not
// bundle: the application ships a connection console instead. The module
// stays importable so pages written for the full client load.

/** Always false in this build. */
export const available = false;

/** Explains why the feature is missing. */
export function unavailable() {
  return new Error('The AV1 sample stream is not part of the connection console');
}
