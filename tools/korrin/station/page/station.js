// The operator page: the station's state arrives as server-sent events on /api/events (read
// with fetch, so that a token can go in a header), the history from /api/records.
'use strict';

const page = {
  token: sessionStorage.getItem('korrin-token') || '',
  seenChange: new Map(),   // port -> changed_ms last drawn
  recordsKey: '',
  rows: [],
};
// How long after the station's change each tile update was drawn, in ms (the bench reads it).
window.korrinDelays = [];

function headers(json) {
  const h = {};
  if (page.token) h['Authorization'] = 'Bearer ' + page.token;
  if (json) h['Content-Type'] = 'application/json';
  return h;
}

function $(id) { return document.getElementById(id); }

function element(tag, className, text) {
  const e = document.createElement(tag);
  if (className) e.className = className;
  if (text !== undefined) e.textContent = text;
  return e;
}

function askForToken() {
  $('token-form').hidden = false;
  $('token').focus();
}

function showError(text) {
  $('error').hidden = !text;
  $('error').textContent = text || '';
}

function timeLeft(seconds) {
  if (seconds < 0) return '';
  return seconds < 60 ? Math.ceil(seconds) + ' s left' : Math.ceil(seconds / 60) + ' min left';
}

function drawTile(t) {
  const tile = element('div', 'tile ' + t.state);
  tile.dataset.port = t.port;
  tile.dataset.state = t.state;
  tile.append(element('div', 'port', t.port));
  tile.append(element('div', 'state', t.state));
  if (t.part || t.serial !== null) {
    const unit = [t.part, t.serial !== null ? 'serial ' + t.serial : ''].filter(Boolean).join(' · ');
    tile.append(element('div', 'unit', unit));
  }
  if (t.state === 'programming') {
    tile.append(element('div', 'step', [t.step, timeLeft(t.seconds_left)].filter(Boolean).join(' · ')));
    const bar = element('div', 'bar');
    const fill = element('div');
    fill.style.width = Math.round(t.progress * 100) + '%';
    bar.append(fill);
    tile.append(bar);
  }
  if (t.state === 'fail') {
    tile.append(element('div', 'cause', t.cause));
    tile.append(element('div', 'remedy', t.remedy));
  }
  return tile;
}

function draw(status) {
  const now = Date.now();
  $('job-name').textContent = status.job.name;
  $('job-device').textContent = status.job.device;
  $('job-image').textContent = status.job.image;
  $('job-hash').textContent = status.job.image_sha256;
  $('passed').textContent = status.counters.passed;
  $('failed').textContent = status.counters.failed;
  const all = status.counters.passed + status.counters.failed;
  $('yield').textContent = all ? (100 * status.counters.yield).toFixed(1) + ' %' : '–';
  $('running').textContent = status.running ? 'running' : 'stopped';
  showError(status.error);
  const tiles = $('tiles');
  tiles.replaceChildren(...status.ports.map(drawTile));
  for (const t of status.ports) {
    if (page.seenChange.get(t.port) !== t.changed_ms) {
      if (page.seenChange.has(t.port)) window.korrinDelays.push(now - t.changed_ms);
      page.seenChange.set(t.port, t.changed_ms);
    }
  }
  const key = all + '/' + status.ports.map(t => t.record_id).join(',');
  if (key !== page.recordsKey) {
    page.recordsKey = key;
    loadRecords();
  }
}

async function loadRecords() {
  const reply = await fetch('/api/records?limit=500', { headers: headers() });
  if (!reply.ok) return;
  page.rows = await reply.json();
  drawRecords();
}

function drawRecords() {
  const words = $('filter').value.toLowerCase().split(/\s+/).filter(Boolean);
  const body = $('history');
  const lines = [];
  for (const r of page.rows) {
    const text = [r.port, r.part, r.chip_serial, r.serial, r.result, r.cause, r.finished].join(' ').toLowerCase();
    if (!words.every(w => text.includes(w))) continue;
    const tr = element('tr');
    const cells = [r.id, r.finished.replace('T', ' ').replace('Z', ''), r.port, r.part, r.chip_serial,
                   r.serial === null ? '' : r.serial, r.result, r.cause, r.seconds.toFixed(1)];
    cells.forEach((c, i) => tr.append(element('td', i === 6 ? r.result : '', String(c))));
    lines.push(tr);
  }
  body.replaceChildren(...lines);
}

async function events() {
  for (;;) {
    try {
      const reply = await fetch('/api/events', { headers: headers(), cache: 'no-store' });
      if (reply.status === 401) { askForToken(); return; }
      const reader = reply.body.getReader();
      const decoder = new TextDecoder();
      let text = '';
      for (;;) {
        const { value, done } = await reader.read();
        if (done) break;
        text += decoder.decode(value, { stream: true });
        let end;
        while ((end = text.indexOf('\n\n')) >= 0) {
          const event = text.slice(0, end);
          text = text.slice(end + 2);
          const data = event.split('\n').filter(l => l.startsWith('data: ')).map(l => l.slice(6)).join('\n');
          if (data) draw(JSON.parse(data));
        }
      }
    } catch (e) {
      showError('The station does not answer; trying again.');
    }
    await new Promise(r => setTimeout(r, 1000));
  }
}

async function post(path) {
  const reply = await fetch(path, { method: 'POST', headers: headers(true), body: '{}' });
  if (reply.status === 401) askForToken();
}

async function exportCsv() {
  const reply = await fetch('/api/records.csv', { headers: headers() });
  if (!reply.ok) return;
  const url = URL.createObjectURL(await reply.blob());
  const a = element('a');
  a.href = url;
  a.download = 'korrin-record.csv';
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 1000);
}

document.addEventListener('DOMContentLoaded', () => {
  $('start').addEventListener('click', () => post('/api/start'));
  $('stop').addEventListener('click', () => post('/api/stop'));
  $('export').addEventListener('click', exportCsv);
  $('filter').addEventListener('input', drawRecords);
  $('token-form').addEventListener('submit', (e) => {
    e.preventDefault();
    page.token = $('token').value;
    sessionStorage.setItem('korrin-token', page.token);
    $('token-form').hidden = true;
    events();
  });
  events();
});
