// The operator page in headless Chromium: three boards wait for Start, two turn green and
// one fails with its cause; the counters, the history and the CSV export follow.
// Usage: node page_test.js KORRIN KORRIN_SIM IMAGE SCREENSHOT [FIGURES]
'use strict';
const { chromium } = require('playwright-core');
const { spawn } = require('child_process');
const fs = require('fs');
const os = require('os');
const path = require('path');

const [korrin, sim, image, screenshot, figures] = process.argv.slice(2);
const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'korrin-page-'));
const children = [];
let browser;

function start(program, args) {
  const child = spawn(program, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  child.output = '';
  child.stdout.on('data', d => { child.output += d; });
  child.stderr.on('data', d => { child.output += d; });
  return child;
}

async function until(what, check, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise(r => setTimeout(r, 100));
  }
  throw new Error('timed out waiting for ' + what);
}

function cleanUp() {
  for (const c of children) { try { c.kill('SIGTERM'); } catch (e) {} }
  fs.rmSync(dir, { recursive: true, force: true });
}

async function main() {
  const links = path.join(dir, 'links');
  fs.mkdirSync(links);
  const job = path.join(dir, 'job.toml');
  fs.writeFileSync(job, `name = "sensor-board rev C"\nimage = "${image}"\ndevice = "LPC1768"\n` +
    `ports = ["${links}/*"]\n[serial]\nstart = 1000\naddress = 0x7F00\n`);
  const station = start(korrin, ['station', job, '--hold', '--listen', '127.0.0.1:0',
                                 '--db', path.join(dir, 'record.db')]);
  let address;
  await until('the station', () => {
    const m = /serving (http:\/\/127\.0\.0\.1:\d+\/)/.exec(station.output);
    address = m && m[1];
    return address;
  }, 15000);
  for (const [name, extra] of [['board-1', []], ['board-2', []], ['board-3', ['--silent']]])
    start(sim, ['--part', 'LPC1768', '--link', path.join(links, name), ...extra]);

  browser = await chromium.launch({ executablePath: process.env.KORRIN_CHROMIUM || '/usr/bin/chromium',
                                    args: ['--no-sandbox'] });
  const page = await browser.newPage({ viewport: { width: 1100, height: 720 } });
  const problems = [];
  page.on('pageerror', e => problems.push(String(e)));
  page.on('console', m => { if (m.type() === 'error') problems.push(m.text()); });
  await page.goto(address);
  const tile = name => `.tile[data-port="${path.join(links, name)}"]`;
  // Held: the boards wait for the operator.
  for (const name of ['board-1', 'board-2', 'board-3'])
    await page.waitForSelector(tile(name) + '[data-state="waiting"]', { timeout: 15000 });
  if ((await page.textContent('#job-name')) !== 'sensor-board rev C') throw new Error('job name');
  if ((await page.textContent('#job-hash')).length !== 64) throw new Error('image hash');
  await page.click('#start');
  for (const name of ['board-1', 'board-2'])
    await page.waitForSelector(tile(name) + '[data-state="pass"]', { timeout: 30000 });
  await page.waitForSelector(tile('board-3') + '[data-state="fail"]', { timeout: 60000 });
  const cause = await page.textContent(tile('board-3') + ' .cause');
  if (!/Failed to autobaud/.test(cause)) throw new Error('the failing tile shows "' + cause + '"');
  const remedy = await page.textContent(tile('board-3') + ' .remedy');
  if (!remedy) throw new Error('the failing tile says nothing of what to do');
  await until('the counters', async () =>
    (await page.textContent('#passed')) === '2' && (await page.textContent('#failed')) === '1' &&
    (await page.textContent('#yield')) === '66.7 %', 10000);
  const serials = await page.$$eval('.tile.pass .unit', e => e.map(x => x.textContent).sort());
  if (JSON.stringify(serials) !== JSON.stringify(['LPC1768 · serial 1000', 'LPC1768 · serial 1001']))
    throw new Error('serials on the tiles: ' + serials);
  // The history, filtered, and its export.
  await until('the history', async () => (await page.$$('#history tr')).length === 3, 10000);
  await page.fill('#filter', 'fail');
  await until('the filter', async () => (await page.$$('#history tr')).length === 1, 5000);
  await page.fill('#filter', '');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export')]);
  const csv = fs.readFileSync(await download.path(), 'utf8').trim().split('\r\n');
  if (csv.length !== 4 || !csv[0].startsWith('id,started,finished,station,port'))
    throw new Error('the CSV export: ' + csv.join(' | '));
  await page.screenshot({ path: screenshot, fullPage: true });
  if (problems.length) throw new Error('the page reported: ' + problems.join('; '));

  const delays = (await page.evaluate(() => window.korrinDelays)).sort((a, b) => a - b);
  const p95 = delays[Math.min(delays.length - 1, Math.floor(delays.length * 0.95))];
  console.log(`page updates: ${delays.length}, delay after the station's change: ` +
              `median ${delays[Math.floor(delays.length / 2)]} ms, 95th percentile ${p95} ms`);
  if (figures) fs.writeFileSync(figures, JSON.stringify({ updates: delays.length, p95_ms: p95,
                                                          median_ms: delays[Math.floor(delays.length / 2)] }));
  station.kill('SIGTERM');
  await until('the station to stop', () => station.exitCode !== null, 15000);
  if (station.exitCode !== 0) throw new Error('the station ended with ' + station.exitCode + ': ' + station.output);
}

main().then(async () => {
  await browser.close();
  cleanUp();
}, async (error) => {
  console.error('FAILED: ' + error.message);
  for (const c of children) if (c.output) console.error('--- ' + c.spawnargs.join(' ') + '\n' + c.output);
  if (browser) await browser.close();
  cleanUp();
  process.exit(1);
});
