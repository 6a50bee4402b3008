// Worker of the full client's AV1 decoder. This build bundles no decoder, so
// it answers every request with an error.
self.onmessage = () => {
  self.postMessage({ error: 'AV1 decoding is not part of this build' });
};
