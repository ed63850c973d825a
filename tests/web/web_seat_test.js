// The web page in a real browser: headless Chromium opens the page from a small web server that
// passes the WebSocket on, as the board's web server does, to websockify started as systemd
// starts it (handed a listening socket), which joins each browser to `halcyon --telnet` started
// per connection on a loopback port, as the telnet socket unit does. The keys of a whole
// application are typed in the page; the spool must then hold exactly the expected files.
//
//   node web_seat_test.js CASE HALCYON KEYS_TOOL FIXTURES PAGE_DIR NODE_MODULES OUT_DIR
//
// CASE is "one" (one caller, every check, the screenshots and the figures) or "two" (two
// pages at once, each with its own answers, in its own browser context).
'use strict';

const { spawn, execFileSync } = require('child_process');
const fs = require('fs');
const http = require('http');
const net = require('net');
const os = require('os');
const path = require('path');

const [testCase, ...paths] = process.argv.slice(2);
const [halcyon, keysTool, fixtures, pageDir, nodeModules, outDir] = paths.map((p) => path.resolve(p));
// The example nginx site, tried where nginx is installed; else a web server of the test's own.
const nginxExample = path.join(__dirname, '..', '..', 'packaging', 'examples', 'nginx', 'halcyon');
const nginx = ['/usr/sbin/nginx'].find((p) => fs.existsSync(p));
const puppeteer = require(path.join(nodeModules, 'puppeteer-core'));

const STEP_TIMEOUT_MS = 30000; // one page to come up, on a busy machine
const END_TIMEOUT_MS = 90000; // the closing screen's wait and the music's fade, then the end

const failures = [];
const fail = (what) => {
  failures.push(what);
  console.error('FAIL: ' + what);
};
const expect = (ok, what) => {
  if (!ok) fail(what);
};
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'halcyon-web-'));
const spool = path.join(scratch, 'spool');
const work = path.join(scratch, 'work');
const home = path.join(scratch, 'home');
for (const d of [spool, work, home]) fs.mkdirSync(d);

const children = [];
const doors = []; // {pid, exit}

// The form's telnet socket: one door process per connection, the connection its standard input
// and output.
function startDoorSocket() {
  const server = net.createServer({ pauseOnConnect: true }, (connection) => {
    const child = spawn(halcyon, ['--telnet', '--spool', spool], {
      cwd: work,
      env: { PATH: process.env.PATH, HOME: home, TERM: 'xterm-256color' },
      stdio: [connection, connection, 'pipe'],
    });
    connection.destroy(); // the child has its own copy
    const door = { pid: child.pid, exit: null, log: '' };
    doors.push(door);
    child.stderr.on('data', (d) => (door.log += d));
    child.on('exit', (code, signal) => (door.exit = signal ? signal : code));
    children.push(child);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve(server)));
}

// websockify as its socket unit runs it: handed a listening socket on standard input.
function startGateway(doorPort) {
  const launcher = [
    'import os, socket, sys',
    's = socket.socket()',
    "s.bind(('127.0.0.1', 0))",
    's.listen(16)',
    'print(s.getsockname()[1], flush=True)',
    'os.dup2(s.fileno(), 0)',
    "os.execvp('websockify', ['websockify', '--inetd', '--heartbeat=25', sys.argv[1]])",
  ].join('\n');
  const child = spawn('python3', ['-c', launcher, '127.0.0.1:' + doorPort], {
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  children.push(child);
  let log = '';
  child.stderr.on('data', (d) => (log += d));
  return new Promise((resolve, reject) => {
    child.stdout.once('data', (d) => resolve({ port: parseInt(String(d), 10), child, log: () => log }));
    child.once('exit', () => reject(new Error('websockify ended: ' + log)));
  });
}

// The board's web server: the page's files, and the WebSocket at "ws" passed to the gateway
// with its Upgrade headers.
function startWebServer(gatewayPort) {
  const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.svg': 'image/svg+xml' };
  const server = http.createServer((req, res) => {
    const name = new URL(req.url, 'http://x').pathname.replace(/^\/+/, '') || 'index.html';
    const file = path.join(pageDir, path.normalize(name));
    if (!file.startsWith(pageDir + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
      res.writeHead(404).end();
      return;
    }
    res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream' });
    res.end(fs.readFileSync(file));
  });
  server.on('upgrade', (req, socket, head) => {
    const upstream = net.connect(gatewayPort, '127.0.0.1', () => {
      let request = `${req.method} ${req.url} HTTP/1.1\r\n`;
      for (let i = 0; i < req.rawHeaders.length; i += 2) {
        request += `${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}\r\n`;
      }
      upstream.write(request + '\r\n');
      upstream.write(head);
      upstream.pipe(socket);
      socket.pipe(upstream);
    });
    upstream.on('error', () => socket.destroy());
    socket.on('error', () => upstream.destroy());
  });
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({ url: `http://127.0.0.1:${server.address().port}/`, name: 'a small Node server' }),
    ),
  );
}

// The board's web server as the nginx example sets it up, on loopback and without TLS: the
// example's own lines, the listening address, the page's folder and the gateway's port put in.
async function startNginx(gatewayPort) {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const port = probe.address().port; // a free ephemeral port, handed to nginx
  await new Promise((resolve) => probe.close(resolve));
  const prefix = path.join(scratch, 'nginx');
  fs.mkdirSync(prefix);
  const site = fs
    .readFileSync(nginxExample, 'utf8')
    .split('\n')
    .filter((line) => !/^\s*(listen|ssl_certificate)/.test(line))
    .join('\n')
    .replace('server_name bbs.example.org;', `listen 127.0.0.1:${port};\n    server_name localhost;`)
    .replaceAll('/usr/share/halcyon/web/', pageDir + '/')
    .replaceAll('127.0.0.1:2380', `127.0.0.1:${gatewayPort}`);
  fs.writeFileSync(path.join(prefix, 'site.conf'), site);
  const temp = ['client_body', 'proxy', 'fastcgi', 'uwsgi', 'scgi']
    .map((t) => `${t}_temp_path ${prefix}/${t};`)
    .join(' ');
  fs.writeFileSync(
    path.join(prefix, 'nginx.conf'),
    `daemon off; master_process off; pid ${prefix}/nginx.pid; error_log ${prefix}/error.log;\n` +
      `events {}\nhttp { access_log off; ${temp}\n` +
      'types { text/html html; text/javascript js; text/css css; image/svg+xml svg; }\n' +
      `include ${prefix}/site.conf; }\n`,
  );
  const child = spawn(nginx, ['-p', prefix, '-c', path.join(prefix, 'nginx.conf')], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  children.push(child);
  const until = Date.now() + 10000;
  for (;;) {
    const up = await new Promise((resolve) => {
      const c = net.connect(port, '127.0.0.1', () => {
        c.destroy();
        resolve(true);
      });
      c.on('error', () => resolve(false));
    });
    if (up) break;
    if (child.exitCode !== null || Date.now() > until) {
      throw new Error('nginx did not start: ' + fs.readFileSync(path.join(prefix, 'error.log'), 'utf8'));
    }
    await sleep(50);
  }
  return { url: `http://127.0.0.1:${port}/halcyon/`, name: 'nginx (the example)' };
}

// What the test sees of the page: its counters and hooks, installed before the page connects.
function pageHooks() {
  window.halcyonBeforeConnect = (seat) => {
    seat.osc4 = 0;
    seat.osc104 = 0;
    seat.truecolor = 0;
    seat.firstFrameAt = null;
    const p = seat.term.parser;
    seat.palette = [];
    p.registerOscHandler(4, (data) => {
      seat.osc4++;
      const parts = data.split(';');
      for (let i = 0; i + 1 < parts.length; i += 2) seat.palette[parseInt(parts[i], 10)] = parts[i + 1];
      return false;
    });
    p.registerOscHandler(104, () => {
      seat.osc104++;
      return false;
    });
    // SGR 38;2 / 48;2 (or 38:2 / 48:2): a 24-bit colour. The start-up query that asks
    // whether the terminal keeps one (0;48;2;1;2;3, then DECRQSS) colours nothing.
    p.registerCsiHandler({ final: 'm' }, (params) => {
      if (params.join(';') === '0;48;2;1;2;3') return false;
      for (let i = 0; i < params.length; i++) {
        const v = params[i];
        if (Array.isArray(v)) {
          if ((v[0] === 38 || v[0] === 48) && v[1] === 2) seat.truecolor++;
        } else if ((v === 38 || v === 48) && params[i + 1] === 2) {
          seat.truecolor++;
        }
      }
      return false;
    });
    seat.term.onWriteParsed(() => {
      if (seat.firstFrameAt === null) seat.firstFrameAt = performance.now();
    });
  };
}

function readScreen() {
  const seat = window.halcyonSeat;
  const t = seat.term;
  const b = t.buffer.active;
  const rows = [];
  for (let y = 0; y < t.rows; y++) rows.push(b.getLine(b.viewportY + y).translateToString(true).replace(/ +$/, ""));
  return {
    rows,
    column: b.cursorX + 1,
    row: b.cursorY + 1,
    closed: seat.closed,
    osc4: seat.osc4,
    osc104: seat.osc104,
    truecolor: seat.truecolor,
    bytesIn: seat.bytesIn,
    bytesOut: seat.bytesOut,
    firstFrameAt: seat.firstFrameAt,
    renderer: seat.renderer(),
    white: seat.palette[15] || '',
    status: document.getElementById('status').textContent,
  };
}

const handleRow = '           Handle: [' + '\u25BC\u25B2'.repeat(10) + ']';

// One caller: the page opened in its own browser context, the application typed page by page
// as the end-to-end runs type it, the door's screens awaited from the terminal's own buffer.
async function caller(browser, keys, label, shots) {
  const context = await browser.createBrowserContext();
  const page = await context.newPage();
  await page.setViewport({ width: 760, height: 1030 });
  await page.evaluateOnNewDocument(pageHooks);
  const started = Date.now();
  await page.goto(`${baseUrl}?rows=50`);
  const screen = () => page.evaluate(readScreen);
  let last = null;
  const await_ = async (what, condition, timeout = STEP_TIMEOUT_MS) => {
    const until = Date.now() + timeout;
    for (;;) {
      last = await screen();
      if (condition(last)) return last;
      if (Date.now() > until) {
        throw new Error(`${label}: waiting for ${what}; "${last.status}"; cursor ${last.column},${last.row}; the page shows:\n${last.rows.map((r, i) => String(i + 1).padStart(2) + "|" + r).join("\n")}`);
      }
      await sleep(50);
    }
  };
  const shot = async (name) => {
    if (!shots) return;
    for (const dir of shots) {
      fs.mkdirSync(dir, { recursive: true });
      await page.screenshot({ path: path.join(dir, name + '.png') });
    }
  };
  const type = (text) => page.evaluate((t) => window.halcyonSeat.type(t), text);
  const row = (s, n) => s.rows[n - 1] || '';
  const at = (s, column, r) => s.column === column && s.row === r;
  const atPrompt = (promptRow, r, start) => (s) =>
    row(s, promptRow).includes('Is this page ok:') && at(s, 76, promptRow) && row(s, r).startsWith(start);

  // The title: its logo's blocks appear at once and fade in through the palette, bright white
  // (colour 15) last to reach its full value.
  const red = (s) => parseInt(s.white.slice(4, 6) || '0', 16);
  await await_('the title fading in', (s) => s.rows.some((r) => r.includes('\u2584')) && red(s) >= 0x60);
  await shot('title-mid-fade');
  await await_('the lit title', (s) => s.white === 'rgb:ff/ff/ff');
  await shot('title');

  const page1 = await await_('page I', (s) => row(s, 8) === handleRow && at(s, 21, 8));
  await sleep(2200); // its fade-in, whole
  await shot('page-1');
  type(keys.page1FirstPass);
  await await_("page I's prompt", atPrompt(42, 39, 'Work BBS software:'));
  type('n');
  await await_('page I drawn again', (s) => row(s, 8) === handleRow && at(s, 21, 8));
  type(keys.page1);
  await await_("page I's prompt after the redo", atPrompt(42, 39, 'Work BBS software:'));
  type('y' + keys.page2);
  await await_("page II's prompt", atPrompt(42, 38, '  Can you get a steady supply of card numbers:'));
  type('y');
  await await_('page III', (s) => row(s, 7) === 'Carding:' && at(s, 35, 9));
  type(keys.page3);
  await await_("page III's prompt", atPrompt(42, 33, ' How many systems have you hacked:'));
  type('y' + keys.page4);
  await await_("page IV's prompt", atPrompt(42, 33, '      Usual length (in lines) of  ANSi:'));
  type('y');
  await await_('page V', (s) => row(s, 8) === 'Programming:' && at(s, 44, 10));
  type(keys.page5);
  await await_("page V's prompt", atPrompt(41, 25, 'Final Comments.'));
  type('y');
  await await_('the closing screen', (s) =>
    s.rows.some((r) => r.includes('THANKS FOR APPLYING TO HALCYON.  GOOD LUCK!')));
  await sleep(1500);
  await shot('closing');
  const end = await await_('the end of the call', (s) => s.closed, END_TIMEOUT_MS);
  const result = { label, page1, end, seconds: (Date.now() - started) / 1000 };
  await context.close();
  return result;
}

let baseUrl;

async function main() {
  const keys = JSON.parse(execFileSync(keysTool, { encoding: 'utf8' }));
  const expected = {
    standard: fs.readFileSync(path.join(fixtures, 'halcyon.app')),
    second: fs.readFileSync(path.join(fixtures, 'second-applicant.app')),
  };
  const doorSocket = await startDoorSocket();
  const gateway = await startGateway(doorSocket.address().port);
  const web = nginx ? await startNginx(gateway.port) : await startWebServer(gateway.port);
  baseUrl = web.url;
  console.log('web server: ' + web.name);

  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'halcyon-web-chromium-'));
  const args = [
    '--disable-gpu',
    '--disable-quic',
    '--no-first-run',
    '--disable-background-networking',
    '--disable-component-update',
    '--disable-sync',
    '--font-render-hinting=none',
    // Without a GPU, WebGL runs in software; Chromium still falls back to it by itself, with a
    // warning that it will stop, and this keeps it on.
    '--enable-unsafe-swiftshader',
  ];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    userDataDir: profile,
    args,
  });
  const started = Date.now();
  try {
    const shots = outDir ? [outDir] : null;
    if (process.env.HALCYON_WEB_SHOTS) shots && shots.push(process.env.HALCYON_WEB_SHOTS);
    const runs =
      testCase === 'two'
        ? [
            caller(browser, keys.standard, 'first page', null),
            caller(browser, keys.second, 'second page', null),
          ]
        : [caller(browser, keys.standard, 'the page', shots)];
    const results = await Promise.all(runs);
    const wanted = testCase === 'two' ? [expected.standard, expected.second] : [expected.standard];

    for (const r of results) {
      const s = r.page1;
      // The glyphs beyond ASCII came through: the field's ▼▲ row as the terminal holds it.
      expect(s.rows[7] === handleRow, `${r.label}: page I's row 8 reads ${JSON.stringify(s.rows[7])}`);
      // The GPU renderer, not the DOM fallback.
      expect(r.end.renderer === 'webgl', `${r.label}: the ${r.end.renderer} renderer drew the page`);
      // The palette route: colours redefined (and reset at the end), never a 24-bit colour.
      expect(r.end.osc4 > 0, `${r.label}: no OSC 4 seen`);
      expect(r.end.osc104 > 0, `${r.label}: no OSC 104 seen`);
      expect(r.end.truecolor === 0, `${r.label}: ${r.end.truecolor} 24-bit SGR colours seen`);
      console.log(
        `${r.label}: ${r.end.bytesIn} bytes from the board, ${r.end.bytesOut} to it, ` +
          `${r.end.osc4} OSC 4, first frame ${Math.round(r.end.firstFrameAt)} ms after navigation, ` +
          `renderer ${r.end.renderer}, ${r.seconds.toFixed(1)} s`,
      );
    }

    // Every door ended well, and the spool holds exactly the expected files.
    const until = Date.now() + 10000;
    while (doors.some((d) => d.exit === null) && Date.now() < until) await sleep(100);
    expect(doors.length === wanted.length, `${doors.length} door processes for ${wanted.length} pages`);
    for (const d of doors) expect(d.exit === 0, `door ${d.pid} ended with ${d.exit}: ${d.log}`);
    const names = fs.readdirSync(spool).sort();
    const files = names.map((n) => fs.readFileSync(path.join(spool, n)));
    expect(names.length === wanted.length, `spool holds ${JSON.stringify(names)}`);
    const unmatched = files.filter((f) => !wanted.some((w) => w.equals(f)));
    expect(unmatched.length === 0, `${unmatched.length} spool files differ from the expected ones`);
    for (const w of wanted) expect(files.some((f) => f.equals(w)), 'an expected file is missing');
    expect(fs.readdirSync(work).length === 0, 'the working folder is not empty');
  } catch (e) {
    fail(e.message);
    const nginxLog = path.join(scratch, 'nginx', 'error.log');
    if (fs.existsSync(nginxLog)) console.error('nginx: ' + fs.readFileSync(nginxLog, 'utf8'));
    console.error('websockify: ' + gateway.log());
  } finally {
    console.log(`browser test: ${((Date.now() - started) / 1000).toFixed(1)} s`);
    await browser.close();
    for (const c of children) if (c.exitCode === null) c.kill();
    fs.rmSync(profile, { recursive: true, force: true });
    fs.rmSync(scratch, { recursive: true, force: true });
  }
  process.exit(failures.length ? 1 : 0);
}

main().catch((e) => {
  console.error(e);
  for (const c of children) if (c.exitCode === null) c.kill();
  process.exit(1);
});
