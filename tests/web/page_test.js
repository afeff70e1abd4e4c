// The browser page in headless Chromium, served by `python3 -m http.server`
// on 127.0.0.1: the main screen, a key opening the quick menu, a signal from
// the controls drawing a trace, a setting saved at power-off surviving a page
// reload, and the canvas equal to the native simulator's shot of the same
// script, pixel for pixel (the frame-rate digits aside).
//
//   node page_test.js --page DIR --sim ZELVIK3_SIM --chromium PATH --modules DIR
'use strict';

const assert = require('assert');
const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');
const zlib = require('zlib');

const W = 400, H = 240;
// The frame-rate digits (x 349-363, y 6-13 in image rows, top first) follow
// the wall clock in neither build, but they count frames of a run whose
// length differs by a frame or two; everything else must match.
const FPS_DIGITS = { x0: 346, x1: 368, y0: 4, y1: 16 };
const TRACE_A = [0xde, 0x7d, 0x00];

function args() {
  const a = {};
  for (let i = 2; i + 1 < process.argv.length; i += 2) a[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];
  for (const k of ['page', 'sim', 'chromium', 'modules'])
    if (!a[k]) throw new Error(`missing --${k}`);
  return a;
}

// ---------- PNG (the native shots) ----------

function decodePng(file) {
  const d = fs.readFileSync(file);
  let i = 8, w = 0, h = 0, type = 0;
  const idat = [];
  while (i < d.length) {
    const n = d.readUInt32BE(i), t = d.toString('latin1', i + 4, i + 8);
    if (t === 'IHDR') { w = d.readUInt32BE(i + 8); h = d.readUInt32BE(i + 12); type = d[i + 17]; }
    if (t === 'IDAT') idat.push(d.subarray(i + 8, i + 8 + n));
    i += 12 + n;
  }
  assert(type === 2 || type === 6, `${file}: an 8-bit RGB or RGBA PNG`);
  assert.deepStrictEqual([w, h], [W, H], `${file}: 400 x 240`);
  const raw = zlib.inflateSync(Buffer.concat(idat));
  const bpp = type === 6 ? 4 : 3, stride = w * bpp, out = Buffer.alloc(w * h * 4);
  let prev = Buffer.alloc(stride);
  for (let y = 0; y < h; ++y) {
    const f = raw[y * (stride + 1)];
    const line = Buffer.from(raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1)));
    for (let x = 0; x < stride; ++x) {
      const a = x >= bpp ? line[x - bpp] : 0, b = prev[x], c = x >= bpp ? prev[x - bpp] : 0;
      let p = 0;
      if (f === 1) p = a;
      else if (f === 2) p = b;
      else if (f === 3) p = (a + b) >> 1;
      else if (f === 4) {
        const q = a + b - c, pa = Math.abs(q - a), pb = Math.abs(q - b), pc = Math.abs(q - c);
        p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      line[x] = (line[x] + p) & 255;
    }
    for (let x = 0; x < w; ++x) {
      for (let c = 0; c < 3; ++c) out[(y * w + x) * 4 + c] = line[x * bpp + c];
      out[(y * w + x) * 4 + 3] = bpp === 4 ? line[x * bpp + 3] : 255;
    }
    prev = line;
  }
  return out;
}

function encodePng(rgba) {
  const rows = Buffer.alloc((W * 3 + 1) * H);
  for (let y = 0; y < H; ++y)
    for (let x = 0; x < W; ++x)
      for (let c = 0; c < 3; ++c) rows[y * (W * 3 + 1) + 1 + x * 3 + c] = rgba[(y * W + x) * 4 + c];
  const crcTable = [];
  for (let n = 0; n < 256; ++n) {
    let c = n;
    for (let k = 0; k < 8; ++k) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    crcTable.push(c >>> 0);
  }
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'latin1');
    let c = 0xffffffff;
    for (const b of Buffer.concat([head.subarray(4), data])) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE((c ^ 0xffffffff) >>> 0, 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(W, 0);
  ihdr.writeUInt32BE(H, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
                        chunk('IDAT', zlib.deflateSync(rows)), chunk('IEND', Buffer.alloc(0))]);
}

// Native shots of `script` (a `shot NAME` per picture wanted), by name;
// `eeprom` an image, 'shipped', or nothing for a blank chip.
function nativeShots(sim, dir, script, eeprom) {
  const file = path.join(dir, 'native.txt');
  fs.writeFileSync(file, script);
  const opts = ['--headless', '--script', file, '--shots', dir];
  if (eeprom === 'shipped') {
    // zelvik3-sim's own default
  } else if (eeprom) {
    const image = path.join(dir, 'native.eeprom');
    fs.writeFileSync(image, eeprom);
    opts.push('--eeprom', image);
  } else {
    opts.push('--blank-eeprom');
  }
  execFileSync(sim, opts, { stdio: ['ignore', 'ignore', 'pipe'] });
  const shots = {};
  for (const name of script.match(/^shot \S+/gm).map((l) => l.slice(5)))
    shots[name] = decodePng(path.join(dir, name + '.png'));
  return shots;
}

// The first difference inside [x0,x1) x [y0,y1) outside the frame-rate digits, or null.
function firstDifference(a, b, box = { x0: 0, x1: W, y0: 0, y1: H }) {
  for (let y = box.y0; y < box.y1; ++y)
    for (let x = box.x0; x < box.x1; ++x) {
      if (x >= FPS_DIGITS.x0 && x < FPS_DIGITS.x1 && y >= FPS_DIGITS.y0 && y < FPS_DIGITS.y1) continue;
      const i = (y * W + x) * 4;
      if (a[i] !== b[i] || a[i + 1] !== b[i + 1] || a[i + 2] !== b[i + 2]) {
        const hex = (p) => [p[i], p[i + 1], p[i + 2]].map((v) => v.toString(16).padStart(2, '0')).join('');
        return `(${x}, ${y}): page #${hex(a)}, native #${hex(b)}`;
      }
    }
  return null;
}

// ---------- the page ----------

function serve(dir) {
  return new Promise((resolve, reject) => {
    const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir],
                         { stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    const timer = setTimeout(() => reject(new Error('the static server did not start: ' + out)), 10000);
    server.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) {
        clearTimeout(timer);
        resolve({ server, url: `http://127.0.0.1:${m[1]}/` });
      }
    });
    server.on('exit', (code) => reject(new Error(`the static server exited (${code}): ${out}`)));
  });
}

async function waitFor(page, fn, arg, seconds, what) {
  const end = Date.now() + seconds * 1000;
  let last;
  for (;;) {
    last = await page.evaluate(fn, arg);
    if (last && last.ok) return last;
    if (Date.now() > end) throw new Error(`timed out after ${seconds} s waiting for ${what}: ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const canvasPixels = (page) =>
  page.evaluate(() => {
    const c = document.querySelector('#screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let s = '';
    for (let i = 0; i < d.length; i += 8192) s += String.fromCharCode.apply(null, d.subarray(i, i + 8192));
    return btoa(s);
  }).then((b64) => Buffer.from(b64, 'base64'));

const atVirtual = (page, seconds) =>
  waitFor(page, (s) => ({ ok: window.zelvik3.state === 'running' && window.zelvik3.seconds >= s, state: window.zelvik3.state, t: window.zelvik3.seconds, log: document.querySelector('#log').textContent }),
          seconds, 60, `virtual time ${seconds} s`);

// Lets `seconds` of virtual time pass (the pace of a loaded machine may be
// below real time).
async function virtualWait(page, seconds) {
  const from = await page.evaluate(() => window.zelvik3.seconds);
  await waitFor(page, (t) => ({ ok: window.zelvik3.seconds >= t, t: window.zelvik3.seconds }), from + seconds, 30,
                `${seconds} s of virtual time`);
}

// Waits until the canvas inside `box` equals `want` there.
async function showing(page, want, box, what, seconds = 15) {
  const end = Date.now() + seconds * 1000;
  let diff;
  for (;;) {
    diff = firstDifference(await canvasPixels(page), want, box);
    if (!diff) return;
    if (Date.now() > end) throw new Error(`the canvas never showed ${what}; first difference at ${diff}`);
    await new Promise((r) => setTimeout(r, 150));
  }
}

// Types `vpp` into channel `ch`'s Vpp field and applies it: the error shown.
async function refusedVpp(page, ch, vpp) {
  const field = await page.$(`fieldset[data-channel="${ch}"] [name="vpp"]`);
  await field.click({ clickCount: 3 });
  await field.type(vpp);
  await page.click(`fieldset[data-channel="${ch}"] .apply`);
  const refused = await waitFor(page, (c) => {
    const e = document.querySelector(`fieldset[data-channel="${c}"] .error`).textContent;
    return { ok: e !== '', e };
  }, ch, 5, `the refusal of channel ${ch.toUpperCase()}'s Vpp ${vpp}`);
  return refused.e;
}

// Rows of the trace area holding channel A's trace colour.
function traceRows(px) {
  let rows = 0;
  for (let y = 20; y < 220; ++y) {
    for (let x = 12; x < 396; ++x) {
      const i = (y * W + x) * 4;
      if (px[i] === TRACE_A[0] && px[i + 1] === TRACE_A[1] && px[i + 2] === TRACE_A[2]) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

// Rows of the trace area holding a yellow pixel (channel A's colour in the
// shipped record).
function yellowRows(px) {
  let rows = 0;
  for (let y = 20; y < 220; ++y) {
    for (let x = 12; x < 396; ++x) {
      const i = (y * W + x) * 4;
      if (px[i] > 0xc0 && px[i + 1] > 0xc0 && px[i + 2] < 0x40) {
        ++rows;
        break;
      }
    }
  }
  return rows;
}

// The button of the main menu highlighted (red), by its left edge: MENU 3,
// V/div A 41, V/div B 116, the time base 191; -1 for none of them.
function highlighted(px) {
  for (const left of [3, 41, 116, 191]) {
    const i = ((H - 1 - 2) * W + left + 2) * 4;
    if (px[i] === 255 && px[i + 1] === 0 && px[i + 2] === 0) return left;
  }
  return -1;
}

// A new profile's page: the shipped EEPROM, nothing stored.
async function freshPage(browser, problems) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  page.on('pageerror', (e) => problems.push('page error: ' + e.message));
  return page;
}

// The layout from 1280 to 1920 px wide, the front panel's keys, and a shared
// link that opens the same scope in a new profile.
async function layoutAndSharing(browser, url, sim, tmp, problems) {
  const page = await freshPage(browser, problems);
  for (const [width, height] of [[1300, 760], [1920, 1000]]) {
    await page.setViewport({ width, height });
    await page.goto(url + '?speed=0');
    const outside = await page.evaluate((w, h) => {
      const out = [];
      if (document.documentElement.scrollWidth > w) out.push(`page ${document.documentElement.scrollWidth} px wide`);
      for (const sel of ['#screen', '#keys', 'fieldset[data-channel="a"]', 'fieldset[data-channel="b"]', '#digital', '#eeprom', '#run-script']) {
        const r = document.querySelector(sel).getBoundingClientRect();
        if (r.right > w || r.bottom > h) out.push(`${sel} ends at ${Math.round(r.right)} x ${Math.round(r.bottom)}`);
      }
      return out;
    }, width, height);
    assert.deepStrictEqual(outside, [], `at ${width} x ${height}: below the fold or off to the side`);
  }

  // As shipped: the main screen at 1 V/div; the panel's Right key moves the
  // highlight from MENU to V/div A.
  await atVirtual(page, 6);
  const native = nativeShots(sim, tmp, 'wait 6s\nshot shipped\n', 'shipped');
  await showing(page, native.shipped, { x0: 0, x1: W, y0: 222, y1: H }, 'the shipped scope\'s button bar');
  assert.strictEqual(highlighted(await canvasPixels(page)), 3);
  await page.click('#keys [data-key="right"]');
  await waitFor(page, () => ({ ok: true }), null, 1, '');
  const end = Date.now() + 10000;
  while (highlighted(await canvasPixels(page)) !== 41 && Date.now() < end) await new Promise((r) => setTimeout(r, 100));
  assert.strictEqual(highlighted(await canvasPixels(page)), 41, 'the front panel\'s Right key');

  // A setup: a 3 Vpp sine on A, a constant on the digital input; shared with
  // the EEPROM and opened in a new profile.
  await page.select('fieldset[data-channel="a"] [name="wave"]', 'sine');
  for (const [name, value] of [['freq', '1k'], ['vpp', '3']]) {
    const input = await page.$(`fieldset[data-channel="a"] [name="${name}"]`);
    await input.click({ clickCount: 3 });
    await input.type(value);
  }
  await page.click('fieldset[data-channel="a"] .apply');
  const value = await page.$('#digital [name="value"]');
  await value.click({ clickCount: 3 });
  await value.type('0x5a');
  await page.click('#digital .apply');
  await waitFor(page, () => ({ ok: /const 0x5a \(01011010\)/.test(document.querySelector('#digital-now').textContent),
                               now: document.querySelector('#digital-now').textContent }), null, 5, 'the digital input shown');
  await page.click('#share-eeprom');
  await page.click('#share');
  const link = await page.$eval('#share-link', (el) => el.value);
  assert.match(link, /#a=sine%2C1k%2C3%2C0&d=const%2C0x5a&speed=0&eeprom=/);
  const rowsThere = async (p) => {
    const until = Date.now() + 15000;
    let rows = 0;
    // Three divisions of 25 rows at 1 V/div, once the AC coupling has settled.
    while (((rows = yellowRows(await canvasPixels(p))) < 70 || rows > 80) && Date.now() < until)
      await new Promise((r) => setTimeout(r, 150));
    return rows;
  };
  const sent = await rowsThere(page);

  const other = await freshPage(browser, problems);
  await other.setViewport({ width: 1300, height: 760 });
  await other.goto(link);
  await atVirtual(other, 6);
  await showing(other, native.shipped, { x0: 0, x1: W, y0: 222, y1: H }, 'the shared scope\'s button bar');
  const got = await rowsThere(other);
  assert(got >= 70 && got <= 80 && sent >= 70 && sent <= 80, `the shared sine: ${got} rows there, ${sent} here`);
  const shown = await other.evaluate(() => ({
    digital: document.querySelector('#digital-now').textContent,
    vpp: document.querySelector('fieldset[data-channel="a"] [name="vpp"]').value,
    eeprom: localStorage.getItem('zelvik3.eeprom'),
  }));
  assert.strictEqual(shown.digital, 'const 0x5a (01011010)');
  assert.strictEqual(shown.vpp, '3');
  assert.strictEqual(shown.eeprom, await page.evaluate(() => localStorage.getItem('zelvik3.eeprom')), 'the link\'s EEPROM');
}

async function main() {
  const a = args();
  if (!fs.existsSync(a.sim))
    throw new Error(`no native simulator at ${a.sim}: build the host preset first ` +
                    '(cmake --preset host && cmake --build --preset host), or configure with -DZELVIK3_NATIVE_SIM=PATH');
  const puppeteer = require(path.resolve(a.modules, 'puppeteer-core'));
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvik3-web-'));
  const { server, url } = await serve(a.page);
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', `--user-data-dir=${path.join(tmp, 'profile')}`];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: a.chromium, headless: true, args: flags });
  const problems = [];
  try {
    const page = await browser.newPage();
    // Downloads (the script's shots, the screenshot button) land here.
    const downloads = path.join(tmp, 'downloads');
    fs.mkdirSync(downloads);
    const cdp = await browser.target().createCDPSession();
    await cdp.send('Browser.setDownloadBehavior', { behavior: 'allow', downloadPath: downloads });
    page.on('pageerror', (e) => problems.push('page error: ' + e.message));
    page.on('requestfailed', (r) => problems.push('request failed: ' + r.url()));
    // Nothing but the page's own files.
    page.on('request', (r) => { if (!r.url().startsWith(url) && !r.url().startsWith('blob:')) problems.push('request off the page: ' + r.url()); });

    const native = nativeShots(a.sim, tmp, [
      'wait 6500ms', 'shot main', 'press up', 'wait 500ms', 'shot quick', 'press down', 'wait 500ms', 'shot closed',
    ].join('\n') + '\n');

    // A blank EEPROM (a fresh profile would start as shipped), the main
    // screen after the start-up.
    await page.goto(url + '?speed=0&scale=1');
    await page.evaluate(() => localStorage.setItem('zelvik3.eeprom', btoa(String.fromCharCode(...new Array(4096).fill(0xff)))));
    await page.goto(url + '?speed=0&scale=1');
    await atVirtual(page, 6.5);
    const menuBar = { x0: 0, x1: W, y0: 222, y1: H };
    await showing(page, native.main, menuBar, 'the main screen\'s button bar');
    await page.select('#speed', '1');

    // Up from the keyboard opens the quick menu; Down from its on-screen
    // button, pressed past the bottom entry, closes it.
    const quickMenu = { x0: 10, x1: 112, y0: 120, y1: 222 };
    await page.keyboard.press('ArrowUp');
    await showing(page, native.quick, quickMenu, 'the quick menu');
    // The key scan takes a key only after a tick with none held (a hand
    // would not be faster either).
    await virtualWait(page, 0.4);
    const down = await page.$('#keys [data-key="down"]');
    await down.click();
    await showing(page, native.closed, quickMenu, 'the trace area again, the quick menu closed');

    // A signal from channel A's controls: a sine of 100 Vpp spans two
    // divisions at 50 V/div, where 0 V drew a flat line.
    assert(traceRows(await canvasPixels(page)) <= 3, 'before the signal: a flat line');
    await page.select('fieldset[data-channel="a"] [name="wave"]', 'sine');
    for (const [name, value] of [['freq', '1M'], ['vpp', '100'], ['offset', '0']]) {
      const input = await page.$(`fieldset[data-channel="a"] [name="${name}"]`);
      await input.click({ clickCount: 3 });
      await input.type(value);
    }
    await page.click('fieldset[data-channel="a"] .apply');
    await waitFor(page, () => ({ ok: true, e: document.querySelector('fieldset[data-channel="a"] .error').textContent }), null, 5, 'the apply');
    const end = Date.now() + 10000;
    let rows = 0;
    while ((rows = traceRows(await canvasPixels(page))) < 40 && Date.now() < end) await new Promise((r) => setTimeout(r, 150));
    assert(rows >= 40, `a trace over two divisions after the signal, got ${rows} rows`);
    // A bad value is refused with the script language's own message.
    assert.match(await refusedVpp(page, 'a', '-3'), /VPP "-3" must not be negative/);
    // Channel B's controls (the page copies A's) speak for channel B.
    assert.match(await refusedVpp(page, 'b', '-2'), /"signal b dc 1k -2 0": VPP "-2" must not be negative/);
    assert.match(await page.$eval('fieldset[data-channel="b"] legend', (el) => el.textContent), /^Channel B$/);

    // V/div A one row down ("20 V/Div"), then the power key held past seven
    // key-scan ticks (real time): the preferences saved, the scope off.
    await virtualWait(page, 0.4);
    await page.keyboard.press('ArrowRight');
    await virtualWait(page, 0.4);
    await page.keyboard.press('ArrowDown');
    await virtualWait(page, 1);
    // The scope saves while the key is held and switches off once it is let go.
    await page.keyboard.down('p');
    await virtualWait(page, 1.5);
    await page.keyboard.up('p');
    await waitFor(page, () => ({ ok: window.zelvik3.state === 'off', state: window.zelvik3.state, reason: window.zelvik3.reason }),
                  null, 10, 'the power-off');
    const stored = () => page.evaluate(() => localStorage.getItem('zelvik3.eeprom'));
    const image = Buffer.from(await stored(), 'base64');
    assert.strictEqual(image.length, 4096);
    assert.strictEqual(image[1], 0x49, 'the record\'s mark');
    assert.strictEqual(image[53], 10, 'V/div A "20 V/Div"');
    let sum = 0;
    for (let i = 1; i <= 62; ++i) sum += image[i];
    assert.strictEqual(image[63], sum & 0xff, 'the record\'s checksum');

    // Reloaded, the page keeps the image and the scope starts with it; a
    // script from power-on ends on the same picture as the native run with
    // the same image.
    await page.reload();
    assert.strictEqual(await stored(), image.toString('base64'), 'the EEPROM after the reload');
    await atVirtual(page, 0.1);
    const script = [
      'wait 6s', 'signal a sine 1M 100', 'signal b square 500k 60 -20', 'wait 1s', 'press up',
      'wait 400ms', 'press right', 'wait 300ms', 'shot final', 'quit',
    ].join('\n') + '\n';
    await page.select('#speed', '0');
    await page.$eval('#script', (el, s) => { el.value = s; }, script);
    await page.click('#run-script');
    await waitFor(page, () => ({ ok: window.zelvik3.state === 'stopped', state: window.zelvik3.state, reason: window.zelvik3.reason }),
                  null, 60, 'the script\'s quit');
    const ended = await page.evaluate(() => ({ reason: window.zelvik3.reason, status: window.zelvik3.status, shots: window.zelvik3.shots }));
    assert.deepStrictEqual(ended, { reason: 'quit at script line 10', status: 0, shots: ['final'] });
    const want = nativeShots(a.sim, tmp, script, image).final;
    const diff = firstDifference(await canvasPixels(page), want);
    if (diff) {
      const out = path.resolve('web_page_canvas.png');
      fs.writeFileSync(out, encodePng(await canvasPixels(page)));
      fs.writeFileSync(path.resolve('web_page_native.png'), encodePng(want));
      throw new Error(`the canvas differs from the native shot at ${diff} (both written: ${out}, web_page_native.png)`);
    }
    // The script's shot and the screenshot button both save real PNGs of it.
    const saved = async (name) => {
      const file = path.join(downloads, name);
      const until = Date.now() + 10000;
      while (!fs.existsSync(file) && Date.now() < until) await new Promise((r) => setTimeout(r, 100));
      assert(fs.existsSync(file), `the download ${name}`);
      return decodePng(file);
    };
    const shotDiff = firstDifference(await saved('final.png'), want);
    assert.strictEqual(shotDiff, null, 'the script\'s shot final.png against the native shot');
    await page.click('#screenshot');
    assert.strictEqual(firstDifference(await saved('zelvik3-8.000s.png'), want), null, 'the screenshot button\'s PNG');
    // (The record's channel colours are its own; the picture is no blank one.)
    const colours = new Set();
    for (let i = 0; i < want.length; i += 4) colours.add(want.readUInt32BE(i));
    assert(colours.size >= 6, `the compared picture holds a screen, ${colours.size} colours`);

    // A script with a bad line runs nothing and says which line.
    await page.$eval('#script', (el) => { el.value = 'wait 1s\npress okk\n'; });
    await page.click('#run-script');
    const bad = await waitFor(page, () => ({ ok: document.querySelector('#script-error').textContent !== '',
                                             e: document.querySelector('#script-error').textContent }), null, 10, 'the script error');
    assert.match(bad.e, /script line 2: "press okk": unknown key "okk"/);
    // The picture is still the quit run's: so is the screenshot's name.
    fs.unlinkSync(path.join(downloads, 'zelvik3-8.000s.png'));
    await page.click('#screenshot');
    assert.strictEqual(firstDifference(await saved('zelvik3-8.000s.png'), want), null,
                       'the screenshot after a refused script');
    // The empty box (its grey text an example) runs nothing and says so.
    await page.$eval('#script', (el) => { el.value = ''; });
    const runsBefore = await page.evaluate(() => window.zelvik3.runs);
    await page.click('#run-script');
    const empty = await waitFor(page, () => ({ ok: /empty/.test(document.querySelector('#script-error').textContent),
                                               e: document.querySelector('#script-error').textContent }), null, 5, 'the empty script\'s word');
    assert.match(empty.e, /^The script is empty/);
    assert.strictEqual(await page.evaluate(() => window.zelvik3.runs), runsBefore, 'no restart for an empty script');

    // An upload that is no EEPROM image is refused and changes nothing.
    const short = path.join(tmp, 'short.bin');
    fs.writeFileSync(short, Buffer.alloc(100, 0x49));
    await (await page.$('#eeprom-upload')).uploadFile(short);
    const refusedUpload = await waitFor(page, () => ({ ok: document.querySelector('#eeprom-error').textContent !== '',
                                                       e: document.querySelector('#eeprom-error').textContent }),
                                        null, 10, 'the refused upload');
    assert.match(refusedUpload.e, /short\.bin holds 100 bytes; an EEPROM image holds 4096\. Nothing changed\./);
    assert.strictEqual(await stored(), image.toString('base64'), 'the EEPROM after a refused upload');

    // A firmware that stops touching the bus hangs its worker; the page's
    // watchdog stops it and says so.
    await page.$eval('#script', (el) => { el.value = 'wait 100ms\nfault cpu-stall\n'; });
    await page.click('#run-script');
    const stuck = await waitFor(page, () => ({ ok: window.zelvik3.state === 'stopped', reason: window.zelvik3.reason }),
                                null, 20, 'the watchdog');
    assert.match(stuck.reason, /^watchdog: the scope gave no sign of life for 4 s/);

    await layoutAndSharing(browser, url, a.sim, tmp, problems);

    assert.deepStrictEqual(problems, []);
    console.log('web page: all checks passed');
  } catch (e) {
    // What the page looked like, for the one who reads the failure.
    const pages = await browser.pages();
    if (pages.length > 0) {
      await pages[pages.length - 1].screenshot({ path: path.resolve('web_page_failure.png') }).catch(() => {});
      e.message += ' (page screenshot: ' + path.resolve('web_page_failure.png') + ')';
    }
    if (problems.length > 0) e.message += '; ' + problems.join('; ');
    throw e;
  } finally {
    await browser.close();
    server.kill();
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error('web page test failed:', e.message);
  process.exit(1);
});
