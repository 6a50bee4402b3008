// Checks of the bundled web client that need no browser: the carrier frame
// format, the send body, the carrier wrapper's use of the bridge, the console's
// input parsing, and that every file is valid of its type.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

const WEB = process.env.WEB_CLIENT_DIR;
const { parseFrames, encodeFrames, sendBody, NativeCarrier, LANES, EVENT_TAG } = await import(
  join(WEB, 'carrier-native.mjs')
);
const { parseIceServers, candidateLines, candidateProblem, sortCandidateLines, describeData, describeIceServers, withoutCredentials } =
  await import(join(WEB, 'session.mjs'));

const bytes = (...values) => Uint8Array.from(values);
const text = (s) => new TextEncoder().encode(s);

test('one message with several frames splits into them, lengths big-endian', () => {
  const event = text('{"t":"open"}');
  const big = new Uint8Array(0x0102).fill(7);
  const message = encodeFrames([
    { tag: EVENT_TAG, payload: event },
    { tag: 3, payload: big },
    { tag: 0, payload: new Uint8Array(0) },
  ]);
  assert.deepEqual(Array.from(message.subarray(0, 5)), [255, 0, 0, 0, event.length]);
  assert.deepEqual(Array.from(message.subarray(5 + event.length, 10 + event.length)), [3, 0, 0, 1, 2]);
  assert.deepEqual(Array.from(message.subarray(message.length - 5)), [0, 0, 0, 0, 0]);
  const { frames, error } = parseFrames(message);
  assert.equal(error, null);
  assert.deepEqual(frames.map((f) => [f.tag, f.payload.length]), [[255, event.length], [3, 0x102], [0, 0]]);
  assert.deepEqual(frames[1].payload, big);
});

test('damaged messages keep the whole frames before the damage', () => {
  const good = encodeFrames([{ tag: 1, payload: text('ok') }]);
  const cases = [
    [bytes(...good, 2, 0, 0), /cut-off frame header/],
    [bytes(...good, 2, 0, 0, 0, 9, 1, 2), /announces 9 bytes, 2 left/],
    [bytes(...good, 0xff, 0xff, 0xff, 0xff, 0xff), /announces 4294967295 bytes/],
    [bytes(...good, 5, 0, 0, 0, 0), /unknown frame tag 5/],
  ];
  for (const [message, expected] of cases) {
    const { frames, error } = parseFrames(message);
    assert.match(error, expected);
    assert.equal(frames.length, 1);
    assert.deepEqual(frames[0].payload, text('ok'));
  }
  assert.deepEqual(parseFrames(new Uint8Array(0)), { frames: [], error: null });
});

test('frames parse from a view into a larger buffer', () => {
  const backing = new Uint8Array(20).fill(9);
  backing.set(encodeFrames([{ tag: 2, payload: bytes(1, 2) }]), 4);
  const { frames, error } = parseFrames(backing.subarray(4, 11));
  assert.equal(error, null);
  assert.deepEqual(frames[0].payload, bytes(1, 2));
});

test('send body is id, lane, message', () => {
  assert.deepEqual(Array.from(sendBody(0x01020304, 2, text('hi'))), [1, 2, 3, 4, 2, 0x68, 0x69]);
  assert.deepEqual(Array.from(sendBody(0xffffffff, 4, new Uint8Array(0))), [255, 255, 255, 255, 4]);
  for (const [id, lane] of [[-1, 0], [2 ** 32, 0], [1.5, 0], [0, 5], [0, -1], [0, undefined]]) {
    assert.throws(() => sendBody(id, lane, new Uint8Array(0)), RangeError);
  }
});

// A bridge that records calls; carrier_open answers after the test lets it.
function fakeBridge() {
  const calls = [];
  let resolveOpen;
  let deliver;
  return {
    calls,
    deliver: (b) => deliver(b),
    resolveOpen: (id) => resolveOpen(id),
    channel(onMessage) {
      deliver = onMessage;
      return { toJSON: () => '__CHANNEL__:7' };
    },
    invoke(cmd, args) {
      calls.push([cmd, JSON.parse(JSON.stringify(args))]);
      if (cmd === 'carrier_open') return new Promise((r) => (resolveOpen = r));
      return Promise.resolve(null);
    },
    invokeRaw(cmd, body) {
      calls.push([cmd, Array.from(body)]);
      return Promise.resolve(null);
    },
  };
}

test('carrier wrapper: open arguments, early frames, events, data and commands', async () => {
  const bridge = fakeBridge();
  const events = [];
  const data = [];
  const problems = [];
  const opening = NativeCarrier.open(
    { iceServers: [{ urls: ['turn:t.example'] }], relayOnly: 1 },
    { onEvent: (e) => events.push(e), onData: (l, b) => data.push([l, Array.from(b)]), onFrameError: (t) => problems.push(t) },
    bridge,
  );
  // Candidates can arrive before carrier_open has answered.
  bridge.deliver(encodeFrames([{ tag: 255, payload: text('{"candidate":"c1","mid":"0","t":"candidate"}') }]));
  bridge.resolveOpen(5);
  const carrier = await opening;
  assert.deepEqual(bridge.calls[0], [
    'carrier_open',
    { iceServers: [{ urls: ['turn:t.example'] }], relayOnly: true, data: '__CHANNEL__:7' },
  ]);
  assert.equal(carrier.id, 5);
  assert.deepEqual(events, [{ candidate: 'c1', mid: '0', t: 'candidate' }]);

  bridge.deliver(
    encodeFrames([
      { tag: 1, payload: bytes(0xaa) },
      { tag: 255, payload: text('not json') },
      { tag: 255, payload: text('{"state":"failed","t":"state"}') },
    ]),
  );
  assert.deepEqual(data, [[1, [0xaa]]]);
  assert.deepEqual(problems, ['event frame is not JSON']);
  assert.equal(carrier.state, 'failed');

  await carrier.send('mv', 'x');
  await carrier.send(0, bytes(1, 2));
  await carrier.answer('v=0');
  await carrier.candidate('candidate:1 1 udp 1 192.0.2.1 5000 typ host');
  await carrier.close();
  assert.deepEqual(bridge.calls.slice(1), [
    ['carrier_send', [0, 0, 0, 5, 2, 0x78]],
    ['carrier_send', [0, 0, 0, 5, 0, 1, 2]],
    ['carrier_answer', { id: 5, sdp: 'v=0' }],
    ['carrier_candidate', { id: 5, candidate: 'candidate:1 1 udp 1 192.0.2.1 5000 typ host' }],
    ['carrier_close', { id: 5 }],
  ]);
  assert.throws(() => carrier.send('nope', 'x'), RangeError);
});

test('ICE server list from the console', () => {
  assert.deepEqual(parseIceServers(''), []);
  assert.deepEqual(parseIceServers('[{"urls":"stun:s.example","username":null}]'), [{ urls: ['stun:s.example'] }]);
  assert.deepEqual(parseIceServers('[{"urls":["turn:a","turn:b"],"username":"u","credential":"p"}]'), [
    { urls: ['turn:a', 'turn:b'], username: 'u', credential: 'p' },
  ]);
  for (const [input, message] of [
    ['{', /not JSON/],
    ['{"urls":"x"}', /must be a JSON list/],
    ['[1]', /must be an object/],
    ['[{}]', /needs "urls"/],
    ['[{"urls":[]}]', /needs "urls"/],
    ['[{"urls":"x","credential":5}]', /"credential" must be a text/],
  ]) {
    assert.throws(() => parseIceServers(input), message);
  }
});

test('remembered servers never hold the credential', () => {
  const servers = parseIceServers('[{"urls":"turn:a","username":"u","credential":"secret"},{"urls":"stun:b"}]');
  const kept = JSON.stringify(withoutCredentials(servers));
  assert.equal(kept, '[{"urls":["turn:a"],"username":"u"},{"urls":["stun:b"]}]');
  assert.equal(servers[0].credential, 'secret');  // the carrier still gets it
});

test('pasted candidates and received data descriptions', () => {
  assert.deepEqual(candidateLines(' a=candidate:1 x\r\n\n candidate:2 y \n'), ['candidate:1 x', 'candidate:2 y']);
  assert.equal(describeData(0, text('hi')), 'ctl: 2 bytes "hi"');
  assert.equal(describeData(4, bytes(0xff, 0x00)), 'file: 2 bytes ff 00');
  assert.equal(LANES.length, 5);
});

test('pasted candidate lines are shape-checked as the application reads them', () => {
  const good = [
    'candidate:1 1 udp 2122260223 192.0.2.1 54400 typ host generation 0 ufrag Ab network-id 1',
    'candidate:2 1 UDP 1686052607 198.51.100.7 3478 typ srflx raddr 192.0.2.1 rport 54400',
    'candidate:3 1 tcp 1518280447 2001:db8::1 9 typ host tcptype active',
    'candidate:4 1 udp 41885439 ::ffff:192.0.2.9 50000 typ relay',
    'candidate:5 1 udp 1 fe80:0:0:0:0:0:0:1 +65535 typ prflx',
  ];
  for (const line of good) assert.equal(candidateProblem(line), null, line);
  for (const [line, reason] of [
    ['candidate:garbage', /missing component-id/],
    ['end-of-candidates', /end of candidates/],
    ['1 1 udp 1 192.0.2.1 9 typ host', /missing 'candidate:' prefix/],
    ['candidate:', /missing foundation/],
    ['candidate:1 70000 udp 1 192.0.2.1 9 typ host', /bad component-id: 70000/],
    ['candidate:1 1 sctp 1 192.0.2.1 9 typ host', /invalid protocol: sctp/],
    ['candidate:1 1 udp -1 192.0.2.1 9 typ host', /bad priority/],
    ['candidate:1 1 udp 4294967296 192.0.2.1 9 typ host', /bad priority/],
    ['candidate:1 1 udp 1 0c1d3f.local 9 typ host', /bad address: 0c1d3f.local/],
    ['candidate:1 1 udp 1 192.0.2.256 9 typ host', /bad address/],
    ['candidate:1 1 udp 1 1::2::3 9 typ host', /bad address/],
    ['candidate:1 1 udp 1 1:2:3:4:5:6:7 9 typ host', /bad address/],
    ['candidate:1 1 udp 1 192.0.2.1 65536 typ host', /bad port: 65536/],
    ['candidate:1 1 udp 1 192.0.2.1 9 host', /expected 'typ', got: host/],
    ['candidate:1 1 udp 1 192.0.2.1 9', /expected 'typ', got: nothing/],
    ['candidate:1 1 udp 1 192.0.2.1 9 typ', /missing candidate type/],
    ['candidate:1 1 udp 1 192.0.2.1 9 typ Host', /unknown candidate type: Host/],
  ]) {
    assert.match(candidateProblem(line) ?? 'accepted', reason, line);
  }
  const sorted = sortCandidateLines(`a=a=${good[0]}\n\ncandidate:garbage\n a=${good[1]} \na=end-of-candidates`);
  assert.deepEqual(sorted.accepted, [good[0], good[1]]);
  assert.deepEqual(
    sorted.rejected.map(({ number, line }) => [number, line]),
    [[2, 'candidate:garbage'], [4, 'end-of-candidates']],
  );
});

test('the ICE servers box says what its text means', () => {
  assert.match(describeIceServers(''), /direct connection/);
  assert.match(describeIceServers(' [] '), /direct connection/);
  assert.equal(
    describeIceServers(
      '[{"urls":"stun:s.example"},{"urls":["turn:t.example","turns:t.example"],"username":"u","credential":"p"}]',
    ),
    '2 server(s): 1 STUN and 2 TURN URL(s).',
  );
  assert.equal(
    describeIceServers('[{"urls":"stun:s.example"},{"urls":"turn:t.example","username":"u"}]'),
    '2 server(s): 1 STUN and 1 TURN URL(s). TURN server 2 lacks a username or credential.',
  );
  assert.match(describeIceServers('[{"urls": '), /not JSON/);
});

function filesUnder(dir) {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [path];
  });
}

test('every bundled file is valid of its type', () => {
  const files = filesUnder(WEB);
  assert.equal(files.length, 36);
  for (const file of files) {
    const content = readFileSync(file);
    if (/\.(mjs|js)$/.test(file)) execFileSync(process.execPath, ['--check', file]);
    if (file.endsWith('.wasm')) assert.ok(WebAssembly.validate(content), file);
    if (file.endsWith('.webmanifest')) JSON.parse(content.toString('utf8'));
    if (file.endsWith('.png')) assert.deepEqual(Array.from(content.subarray(0, 8)), [137, 80, 78, 71, 13, 10, 26, 10]);
    if (file.endsWith('.woff2')) assert.equal(content.subarray(0, 4).toString('latin1'), 'wOF2');
    if (file.endsWith('.ttf')) assert.equal(content.readUInt32BE(0), 0x00010000);
  }
});
