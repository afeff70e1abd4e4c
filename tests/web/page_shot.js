// The user guide's picture of the page: the shipped scope with a sine on
// channel A and a square on channel B, set from the controls.
//
//   node page_shot.js --page DIR --chromium PATH --modules DIR --out FILE.png
'use strict';

const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const a = {};
for (let i = 2; i + 1 < process.argv.length; i += 2) a[process.argv[i].replace(/^--/, '')] = process.argv[i + 1];

async function main() {
  const puppeteer = require(path.resolve(a.modules, 'puppeteer-core'));
  const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', a.page],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve) => {
    let out = '';
    server.stdout.on('data', (d) => {
      out += d;
      const m = /port (\d+)/.exec(out);
      if (m) resolve(m[1]);
    });
  });
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'zelvik3-shot-'));
  const flags = ['--headless', '--disable-gpu', '--no-first-run', '--disable-background-networking',
                 '--disable-component-update', '--disable-sync', `--user-data-dir=${profile}`];
  if (process.getuid && process.getuid() === 0) flags.push('--no-sandbox');
  const browser = await puppeteer.launch({ executablePath: a.chromium, headless: true, args: flags });
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 860 });
    await page.goto(`http://127.0.0.1:${port}/?speed=0`);
    await page.waitForFunction(() => window.zelvik3.seconds > 6.5, { timeout: 60000 });
    const set = async (ch, wave, freq, vpp, offset) => {
      await page.select(`fieldset[data-channel="${ch}"] [name="wave"]`, wave);
      for (const [n, v] of [['freq', freq], ['vpp', vpp], ['offset', offset]])
        await page.$eval(`fieldset[data-channel="${ch}"] [name="${n}"]`, (el, x) => { el.value = x; }, v);
      await page.click(`fieldset[data-channel="${ch}"] .apply`);
    };
    await set('a', 'sine', '1k', '3', '0');
    await set('b', 'square', '2k', '2', '0');
    await page.$eval('#script', (el) => { el.value = 'signal a sine 1k 3\nwait-until main-screen within 30s\npress up\nwait 500ms\nshot quick-menu\n'; });
    await page.select('#speed', '1');
    await new Promise((r) => setTimeout(r, 1500));
    await page.evaluate(() => window.scrollTo(0, 0));
    await page.screenshot({ path: a.out });
  } finally {
    await browser.close();
    server.kill();
    fs.rmSync(profile, { recursive: true, force: true });
  }
}

main().catch((e) => {
  console.error('page shot failed:', e.message);
  process.exit(1);
});
