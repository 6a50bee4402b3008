// Audio worklet of the full client's microphone capture; in this build it
// registers a processor that captures nothing and ends at once.
if (typeof registerProcessor === 'function') {
  registerProcessor('mic-capture', class extends AudioWorkletProcessor {
    process() {
      return false;
    }
  });
}
