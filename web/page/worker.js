// One power-on of the scope: the WebAssembly module (firmware on the virtual
// board) runs here, off the page's thread. A new worker is a fresh firmware
// with fresh globals, as a real power cycle is.
'use strict';

importScripts('zelvik3.js');

const KEYS = { ok: 0, up: 1, down: 2, left: 3, right: 4, power: 5 };
const inbox = [];
let mod = null;

function post(msg, transfer) {
  self.postMessage(msg, transfer || []);
}

// Called by the module between two slices of virtual time.
function poll() {
  while (inbox.length > 0) {
    const m = inbox.shift();
    if (m.type === 'hold' && m.key in KEYS) {
      mod._zw_hold(KEYS[m.key], m.down ? 1 : 0);
    } else if (m.type === 'command') {
      const error = mod.ccall('zw_command', 'string', ['string'], [m.text]);
      post({ type: 'command', id: m.id, error });
    } else if (m.type === 'speed') {
      mod._zw_speed(m.speed);
    }
  }
}

const HALT = 'zelvik3: the run has ended';
let ended = false;
let running = false;  // the firmware has started

const hooks = {
  HALT,
  poll,
  frame(rgba, seconds, ratio, powered) {
    post({ type: 'frame', rgba, seconds, ratio, powered }, [rgba.buffer]);
  },
  stats(seconds, ratio) {
    post({ type: 'stats', seconds, ratio });
  },
  eeprom(bytes) {
    post({ type: 'eeprom', bytes }, [bytes.buffer]);
  },
  shot(name, rgba) {
    post({ type: 'shot', name, rgba }, [rgba.buffer]);
  },
  log(text) {
    post({ type: 'log', text });
  },
  end(status, reason, seconds) {
    ended = true;
    post({ type: 'end', status, reason, seconds });
  },
};

async function start(m) {
  mod = await Zelvik3({
    zelvik3: hooks,
    print: (text) => post({ type: 'log', text }),
    printErr: (text) => post({ type: 'log', text }),
  });
  const why = mod.ccall('zw_check', 'string', ['string'], [m.script]);
  if (why !== '') {
    post({ type: 'end', status: 2, reason: why, seconds: 0, bad_script: true });
    return;
  }
  const eeprom = m.eeprom && m.eeprom.length === 4096 ? m.eeprom : new Uint8Array(0);
  running = true;
  post({ type: 'started' });
  // Runs until the page ends this worker: the firmware never returns.
  await mod.ccall('zw_run', 'number', ['string', 'array', 'number', 'number'],
                  [m.script, eeprom, eeprom.length, m.speed], { async: true });
}

// A trap in the module is the firmware's hard fault; the module's own halt at
// the end of a run is no fault. Either may surface here or, after a sleep,
// as an uncaught error.
function failed(err) {
  if (!ended) {
    ended = true;
    const message = err && err.message ? err.message : String(err);
    const what = running ? 'firmware fault: ' : 'the scope could not start: ';
    post({ type: 'end', status: 1, reason: what + message, seconds: -1 });
  }
  return true;
}
self.addEventListener('error', (e) => {
  if (failed(e.error || e.message)) e.preventDefault();
});
self.addEventListener('unhandledrejection', (e) => {
  if (failed(e.reason)) e.preventDefault();
});

self.onmessage = (e) => {
  const m = e.data;
  if (m.type === 'start') {
    start(m).catch(failed);
  } else {
    inbox.push(m);
  }
};
