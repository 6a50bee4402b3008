// The connection console: shows the pending link and lets a person open a
// native carrier, exchange offer, answer and candidates by hand, send text on
// a lane and watch what comes back.
import * as ipc from './core/core.mjs';
import { LANES, NativeCarrier } from './carrier-native.mjs';
import { parseIceServers, candidateLines, describeData, withoutCredentials } from './session.mjs';
import { applyAppearance } from './look/appearance.mjs';
import * as store from './store.mjs';
import { VERSION } from './version.mjs';

const $ = (id) => document.getElementById(id);
const MAX_LOG = 500;
let carrier = null;

function log(kind, text, cls = '') {
  const item = document.createElement('li');
  if (cls) item.className = cls;
  const time = document.createElement('time');
  time.textContent = new Date().toLocaleTimeString();
  const tag = document.createElement('span');
  tag.className = 'kind';
  tag.textContent = kind;
  item.append(time, tag, document.createTextNode(' ' + text));
  const list = $('log');
  list.append(item);
  while (list.childElementCount > MAX_LOG) list.firstElementChild.remove();
  item.scrollIntoView({ block: 'nearest' });
}

function errorText(e) {
  return typeof e === 'string' ? e : e?.message ?? String(e);
}

function showLink(link) {
  if (typeof link === 'string' && link !== '') $('link').textContent = link;
}

function setCarrierControls(open) {
  for (const id of ['apply-answer', 'add-candidates', 'send', 'refresh-path', 'close']) $(id).disabled = !open;
  $('open').disabled = open;
}

function onEvent(event) {
  switch (event?.t) {
    case 'candidate':
      if (event.end) {
        log('candidate', 'end of candidates');
      } else {
        const box = $('local-candidates');
        box.value += (box.value ? '\n' : '') + `a=${event.candidate}`;
        log('candidate', `${event.mid} ${event.candidate}`);
      }
      break;
    case 'open':
      log('open', 'all lanes open');
      $('state').value = 'open';
      break;
    case 'buffered':
      log('buffered', `${LANES[event.channel] ?? event.channel}: ${event.amount} bytes`);
      break;
    case 'state':
      log('state', event.state, 'state');
      $('state').value = event.state;
      carrier = null;
      setCarrierControls(false);
      break;
    default:
      log('event', JSON.stringify(event));
  }
}

async function openCarrier() {
  let iceServers;
  try {
    iceServers = parseIceServers($('ice').value);
  } catch (e) {
    log('error', errorText(e), 'error');
    return;
  }
  store.save('iceServers', JSON.stringify(withoutCredentials(iceServers)));
  store.save('relayOnly', $('relay-only').checked);
  $('open').disabled = true;
  $('offer').value = '';
  $('local-candidates').value = '';
  try {
    carrier = await NativeCarrier.open(
      { iceServers, relayOnly: $('relay-only').checked },
      {
        onEvent,
        onData: (lane, bytes) => log('data', describeData(lane, bytes)),
        onFrameError: (text) => log('error', `frames: ${text}`, 'error'),
      },
    );
  } catch (e) {
    log('error', `open: ${errorText(e)}`, 'error');
    $('open').disabled = false;
    return;
  }
  $('carrier-id').value = String(carrier.id);
  $('state').value = 'connecting';
  setCarrierControls(true);
  log('carrier', `opened carrier ${carrier.id}`);
  try {
    $('offer').value = await carrier.offer();
    $('copy-offer').disabled = false;
  } catch (e) {
    log('error', `offer: ${errorText(e)}`, 'error');
  }
}

async function copyOffer() {
  const text = $('offer').value;
  try {
    if (navigator.clipboard?.writeText) await navigator.clipboard.writeText(text);
    else await ipc.invoke('plugin:clipboard-manager|write_text', { text });
    log('offer', 'copied to the clipboard');
  } catch (e) {
    $('offer').select();
    log('error', `copy: ${errorText(e)}; the offer is selected, copy it by hand`, 'error');
  }
}

// Runs one carrier command and logs its failure; the console stays usable.
async function withCarrier(what, action) {
  if (!carrier) return;
  try {
    await action(carrier);
  } catch (e) {
    log('error', `${what}: ${errorText(e)}`, 'error');
  }
}

function wire() {
  $('version').textContent = `v${VERSION}`;
  $('ice').value = store.load('iceServers', '');
  $('relay-only').checked = store.load('relayOnly', false);
  for (const [number, label] of LANES.entries()) $('lane').append(new Option(`${number} ${label}`, String(number)));

  $('open').addEventListener('click', openCarrier);
  $('copy-offer').addEventListener('click', copyOffer);
  $('apply-answer').addEventListener('click', () =>
    withCarrier('answer', async (c) => {
      await c.answer($('answer').value);
      log('answer', 'applied');
    }),
  );
  $('add-candidates').addEventListener('click', () =>
    withCarrier('candidate', async (c) => {
      const lines = candidateLines($('candidates').value);
      for (const line of lines) await c.candidate(line);
      log('candidate', `handed in ${lines.length} remote candidate(s)`);
      $('candidates').value = '';
    }),
  );
  const send = () =>
    withCarrier('send', async (c) => {
      const lane = Number($('lane').value);
      const text = $('message').value;
      await c.send(lane, text);
      log('sent', `${LANES[lane]}: ${JSON.stringify(text)}`);
      $('message').value = '';
    });
  $('send').addEventListener('click', send);
  $('message').addEventListener('keydown', (e) => {
    if (e.key === 'Enter') send();
  });
  $('refresh-path').addEventListener('click', () =>
    withCarrier('path', async (c) => {
      const path = await c.path();
      $('path').value = path || 'none';
    }),
  );
  $('close').addEventListener('click', () => withCarrier('close', (c) => c.close()));
  $('clear-log').addEventListener('click', () => $('log').replaceChildren());
  $('take-link').addEventListener('click', takeLink);
}

async function takeLink() {
  try {
    const link = await ipc.invoke('opened_link');
    if (link === null) log('link', 'no new link');
    showLink(link);
  } catch (e) {
    log('error', `opened_link: ${errorText(e)}`, 'error');
  }
}

async function start() {
  applyAppearance(document);
  wire();
  if (!ipc.nativeAvailable()) {
    $('bridge-status').textContent = 'native bridge unavailable';
    $('bridge-status').classList.add('bad');
    $('open').disabled = true;
    return;
  }
  $('bridge-status').textContent = 'connected to the application';
  try {
    await ipc.listen('remote-link', (link) => {
      showLink(link);
      log('link', String(link));
    });
  } catch (e) {
    log('error', `listen: ${errorText(e)}`, 'error');
  }
  await takeLink();
}

start();
