// The connection console: shows the pending link and lets a person open a
// native carrier, exchange offer, answer and candidates by hand, send text on
// a lane and watch what comes back.
import * as ipc from './core/core.mjs';
import { LANES, NativeCarrier } from './carrier-native.mjs';
import { parseIceServers, sortCandidateLines, describeData, describeIceServers, withoutCredentials } from './session.mjs';
import { applyAppearance } from './look/appearance.mjs';
import * as store from './store.mjs';
import { VERSION } from './version.mjs';

const $ = (id) => document.getElementById(id);
const MAX_LOG = 500;
// The carrier the panels show; null while none is open.
let carrier = null;
// The controls that act on an open carrier.
const CARRIER_CONTROLS = ['copy-offer', 'apply-answer', 'add-candidates', 'send', 'refresh-path', 'close'];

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
  // Follow new lines only while the reader is at the end; scrolling the list
  // itself (never scrollIntoView) leaves the page where the pointer is.
  const following = list.scrollTop + list.clientHeight >= list.scrollHeight - 4;
  list.append(item);
  while (list.childElementCount > MAX_LOG) {
    const first = list.firstElementChild;
    const height = first.offsetHeight;
    first.remove();
    if (!following) list.scrollTop -= height;
  }
  if (following) list.scrollTop = list.scrollHeight;
}

function errorText(e) {
  return typeof e === 'string' ? e : e?.message ?? String(e);
}

function showLink(link) {
  if (typeof link === 'string' && link !== '') $('link').textContent = link;
}

// Moves the focus on when the control that had it is switched off, so the
// keyboard user does not fall back to the start of the page.
function keepFocus(next) {
  const active = document.activeElement;
  if (!active || active === document.body || active.disabled) $(next).focus();
}

function setNotes(text) {
  for (const id of ['local-note', 'remote-note']) $(id).textContent = text;
}

function clearCarrierFields(placeholder) {
  for (const id of ['offer', 'local-candidates', 'answer', 'candidates']) {
    $(id).value = '';
    $(id).placeholder = placeholder;
  }
  $('candidate-problems').replaceChildren();
  $('path').value = 'none';
}

// The panels while a carrier is being opened.
function showOpening() {
  carrier = null;
  for (const id of [...CARRIER_CONTROLS, 'open']) $(id).disabled = true;
  clearCarrierFields('');
  $('carrier-id').value = 'opening';
  $('state').value = 'opening';
  setNotes('Opening a carrier…');
  document.querySelector('.console').dataset.carrier = 'opening';
}

// The panels for the open carrier `c`.
function showOpen(c) {
  carrier = c;
  for (const id of CARRIER_CONTROLS) $(id).disabled = false;
  $('copy-offer').disabled = $('offer').value === '';
  $('open').disabled = true;
  $('carrier-id').value = String(c.id);
  setNotes(`Carrier ${c.id} is open.`);
  document.querySelector('.console').dataset.carrier = 'open';
  keepFocus($('copy-offer').disabled ? 'answer' : 'copy-offer');
}

// The panels once carrier `id` has ended (`state`: "closed" or "failed"), or
// without a carrier when `id` is null: nothing of an old carrier stays usable.
function showClosed(id, state) {
  carrier = null;
  for (const name of CARRIER_CONTROLS) $(name).disabled = true;
  $('open').disabled = !ipc.nativeAvailable();
  if (id === null) {
    $('carrier-id').value = 'none';
    setNotes('No carrier is open.');
    clearCarrierFields('');
  } else {
    const ended = state === 'failed' ? 'failed' : 'is closed';
    $('carrier-id').value = `${id} (${state})`;
    $('state').value = state;
    setNotes(`Carrier ${id} ${ended}: its offer and candidates are void. Open a new carrier to connect again.`);
    clearCarrierFields(`carrier ${id} ${ended}`);
  }
  document.querySelector('.console').dataset.carrier = 'closed';
  keepFocus('open');
}

// Events of carrier `c`; an earlier carrier's late events are only logged.
function onEvent(c, event) {
  if (c !== carrier) {
    if (event?.t === 'state') log('state', `carrier ${c.id} ${event.state}`, 'state');
    else log('event', `carrier ${c.id}: ${JSON.stringify(event)}`);
    return;
  }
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
      log('state', `carrier ${c.id} ${event.state}`, 'state');
      showClosed(c.id, event.state);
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
  showOpening();
  let opened = null;
  // Frames can come before the id and the offer do; they wait until the
  // panels show the carrier.
  let shown = false;
  const early = [];
  const deliver = (f) => (shown ? f(opened) : early.push(f));
  try {
    opened = await NativeCarrier.open(
      { iceServers, relayOnly: $('relay-only').checked },
      {
        onEvent: (event) => deliver((c) => onEvent(c, event)),
        onData: (lane, bytes) => deliver(() => log('data', describeData(lane, bytes))),
        onFrameError: (text) => deliver(() => log('error', `frames: ${text}`, 'error')),
      },
    );
  } catch (e) {
    log('error', `open: ${errorText(e)}`, 'error');
    showClosed(null);
    return;
  }
  log('carrier', `opened carrier ${opened.id}`);
  try {
    $('offer').value = await opened.offer();
  } catch (e) {
    log('error', `offer: ${errorText(e)}`, 'error');
  }
  $('state').value = 'connecting';
  showOpen(opened);
  shown = true;
  for (const f of early.splice(0)) f(opened);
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
  const meaning = () => ($('ice-meaning').value = describeIceServers($('ice').value));
  $('ice').addEventListener('input', meaning);
  meaning();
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
      const { accepted, rejected } = sortCandidateLines($('candidates').value);
      for (const line of accepted) await c.candidate(line);
      log('candidate', `handed in ${accepted.length} remote candidate(s)`);
      const problems = rejected.map(({ number, line, reason }) => {
        const text = `line ${number} not handed in: ${reason}: ${line}`;
        log('candidate', text, 'error');
        const item = document.createElement('li');
        item.textContent = text;
        return item;
      });
      $('candidate-problems').replaceChildren(...problems);
      // What is left in the box is what still needs mending.
      $('candidates').value = rejected.map(({ line }) => line).join('\n');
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
  $('close').addEventListener('click', () =>
    withCarrier('close', async (c) => {
      await c.close();
      log('carrier', `closed carrier ${c.id}`);
      if (c === carrier) showClosed(c.id, 'closed');
    }),
  );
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
