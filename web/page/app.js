// The page around the scope: draws the panel's pictures, turns buttons and
// keys into held keys, sends signal settings as the simulator's script lines,
// keeps the EEPROM in local storage and restarts the scope (a new worker) at
// every power-on, and writes and reads the links that share a setup (the
// URL's fragment). Nothing is fetched but the page's own files.
'use strict';

const W = 400, H = 240, EEPROM_BYTES = 4096;
const STORE_EEPROM = 'zelvik3.eeprom', STORE_SCRIPT = 'zelvik3.script';
// Wall-clock seconds without a word from a running scope: it is stuck.
const STALL_SECONDS = 4;
const KEYBOARD = { ArrowUp: 'up', ArrowDown: 'down', ArrowLeft: 'left', ArrowRight: 'right', Enter: 'ok', p: 'power', P: 'power' };

const $ = (sel) => document.querySelector(sel);
const canvas = $('#screen');
const ctx = canvas.getContext('2d');

// What tests and curious users can read: window.zelvik3.
const scope = {
  state: 'off',         // 'starting', 'running', 'off', 'stopped'
  seconds: 0,           // virtual time of the last word from the scope
  ratio: 0,             // virtual seconds per wall second
  frames: 0,            // pictures drawn
  pictureSeconds: 0,    // virtual time of the picture on the canvas
  reason: '',           // why the last run ended
  status: 0,
  runs: 0,              // power-ons since the page loaded
  shots: [],            // names of the script's shots, in order
  worker: null,
  lastWord: 0,
  live: {},             // signal and digital lines applied by hand, re-applied at power-on
  nextCommand: 1,
  pending: new Map(),   // command id -> callback
};
window.zelvik3 = scope;

// ---------- the EEPROM in local storage ----------

function toBase64(bytes) {
  let s = '';
  for (let i = 0; i < bytes.length; ++i) s += String.fromCharCode(bytes[i]);
  return btoa(s);
}

function fromBase64(text) {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; ++i) out[i] = s.charCodeAt(i);
  return out;
}

// The stored image, or null: the scope then starts with the shipped one
// (calibrated, as from the factory) and the page keeps that.
function loadEeprom() {
  const text = localStorage.getItem(STORE_EEPROM);
  if (text) {
    try {
      const bytes = fromBase64(text);
      if (bytes.length === EEPROM_BYTES) return bytes;
    } catch (e) { /* unreadable: start as shipped, say so */ }
    log('the stored EEPROM image was unreadable; the scope starts with the shipped one');
  }
  return null;
}

function storeEeprom(bytes) {
  try {
    localStorage.setItem(STORE_EEPROM, toBase64(bytes));
  } catch (e) {
    log('cannot keep the EEPROM in this browser: ' + e.message);
  }
}

// ---------- messages ----------

function log(text) {
  const el = $('#log');
  el.textContent += text + '\n';
  el.scrollTop = el.scrollHeight;
}

function setState(state, note) {
  scope.state = state;
  $('#state').textContent = state;
  const n = $('#screen-note');
  n.hidden = !note;
  n.textContent = note || '';
}

function draw(rgba, seconds) {
  ctx.putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, W * H * 4), W, H), 0, 0);
  scope.frames++;
  if (seconds >= 0) scope.pictureSeconds = seconds;
}

function showTime(seconds, ratio) {
  if (seconds >= 0) scope.seconds = seconds;
  if (ratio !== undefined) scope.ratio = ratio;
  $('#vtime').textContent = scope.seconds.toFixed(3);
  $('#ratio').textContent = scope.ratio > 0 ? scope.ratio.toFixed(2) + '\u00d7' : '\u2013';
}

function download(blob, name) {
  const a = document.createElement('a');
  a.href = URL.createObjectURL(blob);
  a.download = name;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(a.href), 10000);
}

function pngOf(rgba, done) {
  const c = document.createElement('canvas');
  c.width = W;
  c.height = H;
  c.getContext('2d').putImageData(new ImageData(new Uint8ClampedArray(rgba.buffer, rgba.byteOffset, W * H * 4), W, H), 0, 0);
  c.toBlob(done, 'image/png');
}

// ---------- the scope's runs ----------

function speed() {
  return Number($('#speed').value);
}

function stop() {
  if (scope.worker) scope.worker.terminate();
  scope.worker = null;
  for (const done of scope.pending.values()) done('the scope is off');
  scope.pending.clear();
  releaseAll(false);
}

// Powers the scope on: a fresh firmware with the stored EEPROM, running
// `script` from time 0 (the power key held 300 ms, as a user turning it on).
function powerOn(script) {
  stop();
  const fromScript = script !== undefined;
  scope.runs++;
  scope.seconds = 0;
  scope.ratio = 0;
  showTime(0, 0);
  setState('starting');
  let w;
  try {
    w = new Worker('worker.js');
  } catch (e) {
    // Opened as a file: workers need the page served (python3 -m http.server).
    ended(1, 'the scope cannot start here: serve this folder over HTTP (python3 -m http.server) and open it there (' + e.message + ')');
    return;
  }
  scope.worker = w;
  scope.lastWord = performance.now();
  w.onmessage = (e) => onWorkerMessage(w, e.data, fromScript);
  w.onerror = (e) => {
    if (w !== scope.worker) return;
    e.preventDefault();
    ended(1, 'the scope could not start: ' + (e.message || 'the module did not load'));
  };
  w.postMessage({ type: 'start', script: script || '', eeprom: loadEeprom(), speed: speed() });
}

function ended(status, reason) {
  stop();
  scope.status = status;
  scope.reason = reason;
  const off = reason === 'power off';
  setState(off ? 'off' : 'stopped', off ? 'Switched off. Press Power (P) to switch on.'
                                         : 'Stopped: ' + reason.replace(/\.$/, '') + '.\nPress Power (P) to start again.');
  if (!off) log('the scope stopped: ' + reason);
}

function onWorkerMessage(w, m, fromScript) {
  if (w !== scope.worker) return;
  scope.lastWord = performance.now();
  switch (m.type) {
    case 'started':
      setState('running');
      // Settings made by hand carry over a power cycle; a script sets its own.
      if (!fromScript)
        for (const line of Object.values(scope.live))
          send(line, (error) => { if (error) log('not applied: ' + error); });
      break;
    case 'frame':
      draw(m.rgba, m.seconds);
      showTime(m.seconds, m.ratio);
      break;
    case 'stats':
      showTime(m.seconds, m.ratio);
      break;
    case 'eeprom':
      storeEeprom(m.bytes);
      break;
    case 'shot':
      scope.shots.push(m.name);
      pngOf(m.rgba, (blob) => {
        const a = document.createElement('a');
        a.href = URL.createObjectURL(blob);
        a.download = m.name + '.png';
        a.textContent = m.name + '.png';
        $('#shots').appendChild(a);
        download(blob, m.name + '.png');
      });
      break;
    case 'command': {
      const done = scope.pending.get(m.id);
      scope.pending.delete(m.id);
      if (done) done(m.error);
      break;
    }
    case 'log':
      log(m.text);
      break;
    case 'end':
      showTime(m.seconds);
      if (m.bad_script) {
        $('#script-error').textContent = m.reason;
        stop();
        setState('stopped', 'The script has an error (see below).');
        scope.reason = m.reason;
        scope.status = m.status;
        return;
      }
      ended(m.status, m.reason);
      break;
  }
}

// A script line on the running scope; `done(error)` with '' on success.
function send(line, done) {
  if (!scope.worker || scope.state !== 'running') {
    done('the scope is not running');
    return;
  }
  const id = scope.nextCommand++;
  scope.pending.set(id, done);
  scope.worker.postMessage({ type: 'command', id, text: line });
}

setInterval(() => {
  // Not while starting: loading the module from a slow host may take a while.
  if (scope.worker && scope.state === 'running' &&
      performance.now() - scope.lastWord > STALL_SECONDS * 1000) {
    ended(1, 'watchdog: the scope gave no sign of life for ' + STALL_SECONDS + ' s of wall time (stuck in a loop)');
  }
}, 500);

// ---------- keys ----------

const held = new Set();

function hold(key, down) {
  if (down === held.has(key)) return;
  if (down) held.add(key); else held.delete(key);
  const b = document.querySelector(`#keys [data-key="${key}"]`);
  if (b) b.classList.toggle('held', down);
  if (key === 'power' && down && !scope.worker) {
    // Switched off: this press switches it on (the start holds the key itself).
    powerOn();
    return;
  }
  if (scope.worker) scope.worker.postMessage({ type: 'hold', key, down });
}

function releaseAll(tell) {
  for (const key of [...held]) {
    if (tell) hold(key, false);
    else {
      held.delete(key);
      const b = document.querySelector(`#keys [data-key="${key}"]`);
      if (b) b.classList.remove('held');
    }
  }
}

for (const b of document.querySelectorAll('#keys [data-key]')) {
  const key = b.dataset.key;
  b.addEventListener('pointerdown', (e) => {
    b.setPointerCapture(e.pointerId);
    hold(key, true);
  });
  for (const ev of ['pointerup', 'pointercancel', 'lostpointercapture']) b.addEventListener(ev, () => hold(key, false));
  // Keyboard activation of a focused button would press it a second time.
  b.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') e.preventDefault(); });
}

function typing(e) {
  const t = e.target;
  return t && (t.tagName === 'INPUT' || t.tagName === 'TEXTAREA' || t.tagName === 'SELECT');
}

document.addEventListener('keydown', (e) => {
  const key = KEYBOARD[e.key];
  if (!key || typing(e) || e.ctrlKey || e.metaKey || e.altKey) return;
  e.preventDefault();
  if (!e.repeat) hold(key, true);
});
document.addEventListener('keyup', (e) => {
  const key = KEYBOARD[e.key];
  if (!key) return;
  if (held.has(key)) e.preventDefault();
  hold(key, false);
});
window.addEventListener('blur', () => releaseAll(true));

// ---------- signal, digital, EEPROM, script ----------

// An Apply button: the script line `lineOf` makes, its error beside it, and
// the line kept as the live setting `key`.
function applyWith(fs, key, lineOf) {
  const out = fs.querySelector('.error');
  fs.querySelector('.apply').addEventListener('click', () => {
    const line = lineOf((n) => fs.querySelector(`[name="${n}"]`).value.trim());
    send(line, (error) => {
      out.textContent = error;
      if (!error) scope.live[key] = line;
      if (!error && key === 'digital') showDigital();
    });
  });
}

{
  const a = document.querySelector('fieldset.channel[data-channel="a"]');
  const b = a.cloneNode(true);
  b.dataset.channel = 'b';
  b.querySelector('legend').textContent = 'Channel B';
  a.after(b);
}
for (const fs of document.querySelectorAll('fieldset.channel')) {
  const ch = fs.dataset.channel;
  applyWith(fs, 'signal ' + ch, (field) =>
    `signal ${ch} ${field('wave')} ${field('freq') || '0'} ${field('vpp') || '0'} ${field('offset') || '0'}`);
}
applyWith($('#digital'), 'digital', (field) => `digital ${field('mode')} ${field('value') || '0'}`);

// The digital input as set: the constant's bits, or the counter.
function showDigital() {
  const line = scope.live.digital || 'digital const 0';
  const [, mode, value] = line.split(/\s+/);
  let text = `${mode} ${value}`;
  if (mode === 'const') text += ` (${(Number(value) & 0xff).toString(2).padStart(8, '0')})`;
  else text += ' Hz';
  $('#digital-now').textContent = text;
}
showDigital();

$('#eeprom-download').addEventListener('click', () => {
  const bytes = loadEeprom();
  if (!bytes) {
    $('#eeprom-error').textContent = 'No image yet: the scope has not started. Nothing saved.';
    return;
  }
  $('#eeprom-error').textContent = '';
  download(new Blob([bytes], { type: 'application/octet-stream' }), 'zelvik3-eeprom.bin');
});

$('#eeprom-upload').addEventListener('change', async (e) => {
  const out = $('#eeprom-error');
  const file = e.target.files[0];
  e.target.value = '';
  if (!file) return;
  const bytes = new Uint8Array(await file.arrayBuffer());
  if (bytes.length !== EEPROM_BYTES) {
    out.textContent = `${file.name} holds ${bytes.length} bytes; an EEPROM image holds ${EEPROM_BYTES}. Nothing changed.`;
    return;
  }
  out.textContent = '';
  storeEeprom(bytes);
  log(`EEPROM image ${file.name} loaded; the scope restarts with it`);
  powerOn();
});

$('#eeprom-reset').addEventListener('click', () => {
  if (!confirm('Replace the stored EEPROM image with the shipped one (calibrated, 1 V/div, 200 us/div) and restart the scope?')) return;
  localStorage.removeItem(STORE_EEPROM);
  log('EEPROM reset to the shipped image; the scope restarts with it');
  powerOn();
});

$('#eeprom-erase').addEventListener('click', () => {
  if (!confirm('Erase the stored EEPROM image (all bytes 0xFF) and restart the scope?')) return;
  storeEeprom(new Uint8Array(EEPROM_BYTES).fill(0xff));
  powerOn();
});

{
  const box = $('#script');
  box.value = localStorage.getItem(STORE_SCRIPT) || '';
  box.addEventListener('input', () => {
    try { localStorage.setItem(STORE_SCRIPT, box.value); } catch (e) { /* the script stays on the page */ }
  });
  $('#run-script').addEventListener('click', () => {
    if (box.value.trim() === '') {
      // The grey text is an example, not a script: nothing to run, and the scope goes on.
      $('#script-error').textContent = 'The script is empty: write one (the grey text is an example). The scope goes on as it is.';
      return;
    }
    $('#script-error').textContent = '';
    $('#shots').textContent = '';
    scope.shots = [];
    powerOn(box.value);
  });
}

// ---------- view ----------

// The view's choices hand the keyboard back to the scope's keys at once, and
// so does a click on the screen.
$('#scale').addEventListener('change', (e) => {
  $('#screen-frame').classList.toggle('x2', e.target.value === '2');
  e.target.blur();
});
$('#speed').addEventListener('change', (e) => {
  if (scope.worker) scope.worker.postMessage({ type: 'speed', speed: speed() });
  e.target.blur();
});
canvas.addEventListener('pointerdown', () => {
  if (document.activeElement) document.activeElement.blur();
});
$('#screenshot').addEventListener('click', () => {
  // Named by the time of the picture shown, which a refused script leaves as it was.
  canvas.toBlob((blob) => download(blob, `zelvik3-${scope.pictureSeconds.toFixed(3)}s.png`), 'image/png');
});

// ---------- links that share a setup ----------

// The fragment: a=..., b=... (the signal lines' words after the channel, with
// commas), d=mode,value, speed=N and optionally eeprom=base64url.
function shareLink(withEeprom) {
  const q = new URLSearchParams();
  for (const ch of ['a', 'b']) {
    const line = scope.live['signal ' + ch];
    if (line) q.set(ch, line.split(/\s+/).slice(2).join(','));
  }
  if (scope.live.digital) q.set('d', scope.live.digital.split(/\s+/).slice(1).join(','));
  q.set('speed', String(speed()));
  if (withEeprom) {
    const bytes = loadEeprom();
    if (bytes) q.set('eeprom', toBase64(bytes).replace(/\+/g, '-').replace(/\//g, '_').replace(/=+$/, ''));
  }
  return location.origin + location.pathname + location.search + '#' + q.toString();
}

$('#share').addEventListener('click', async () => {
  const link = shareLink($('#share-eeprom').checked);
  $('#share-box').hidden = false;
  $('#share-link').value = link;
  let note = 'the link holds the signals, the digital input and the speed' + ($('#share-eeprom').checked ? ', and the EEPROM' : '');
  try {
    await navigator.clipboard.writeText(link);
    note += '; copied';
  } catch (e) { /* no clipboard here: the link is in the box */ }
  $('#share-note').textContent = note;
  $('#share-link').select();
});

// Takes a shared setup from the fragment: its lines become the live
// settings (applied at power-on), its EEPROM the stored image. Bad parts are
// named in the log and left out; the rest is taken.
function takeSharedSetup() {
  if (location.hash.length < 2) return;
  const q = new URLSearchParams(location.hash.slice(1));
  const problems = [];
  for (const ch of ['a', 'b']) {
    if (!q.has(ch)) continue;
    const words = q.get(ch).split(',');
    if (words.length < 3 || words.length > 4 || words.some((w) => !/^[\w.+-]+$/.test(w))) {
      problems.push(`channel ${ch}: "${q.get(ch)}"`);
      continue;
    }
    const [wave, freq, vpp, offset = '0'] = words;
    scope.live['signal ' + ch] = `signal ${ch} ${wave} ${freq} ${vpp} ${offset}`;
    const fs = document.querySelector(`fieldset.channel[data-channel="${ch}"]`);
    fs.querySelector('[name="wave"]').value = wave;
    fs.querySelector('[name="freq"]').value = freq;
    fs.querySelector('[name="vpp"]').value = vpp;
    fs.querySelector('[name="offset"]').value = offset;
  }
  if (q.has('d')) {
    const [mode, value] = q.get('d').split(',');
    if ((mode === 'const' || mode === 'counter') && /^[\w.+-]+$/.test(value || '')) {
      scope.live.digital = `digital ${mode} ${value}`;
      $('#digital [name="mode"]').value = mode;
      $('#digital [name="value"]').value = value;
      showDigital();
    } else {
      problems.push(`digital input: "${q.get('d')}"`);
    }
  }
  if (q.has('speed')) {
    const v = q.get('speed');
    if ([...$('#speed').options].some((o) => o.value === v)) $('#speed').value = v;
    else problems.push(`speed "${v}"`);
  }
  if (q.has('eeprom')) {
    let bytes = null;
    try {
      bytes = fromBase64(q.get('eeprom').replace(/-/g, '+').replace(/_/g, '/'));
    } catch (e) { /* named below */ }
    if (bytes && bytes.length === EEPROM_BYTES) {
      storeEeprom(bytes);
      log('the link\'s EEPROM image is now the stored one');
    } else {
      problems.push('the EEPROM image (not 4096 bytes)');
    }
  }
  if (problems.length > 0) log('the link\'s setup was taken without ' + problems.join(', '));
}

{
  // ?speed=0 (as fast as possible), ?scale=1: start that way.
  // A value the lists do not offer is named and left out.
  const q = new URLSearchParams(location.search);
  const offered = (sel, v) => [...$(sel).options].some((o) => o.value === v);
  for (const [name, sel] of [['speed', '#speed'], ['scale', '#scale']]) {
    if (!q.has(name)) continue;
    const v = q.get(name);
    if (!offered(sel, v)) {
      log(`?${name}=${v} is not offered (${[...$(sel).options].map((o) => o.value).join(', ')}); left as it was`);
      continue;
    }
    $(sel).value = v;
    if (name === 'scale') $('#screen-frame').classList.toggle('x2', v === '2');
  }
}
takeSharedSetup();
// A link opened over this page: the scope starts again with its setup.
window.addEventListener('hashchange', () => {
  takeSharedSetup();
  powerOn();
});

ctx.fillStyle = '#000';
ctx.fillRect(0, 0, W, H);
powerOn();
