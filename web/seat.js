// The web seat: a terminal in the page joined to the board over a WebSocket, through the
// telnet layer. The board draws for the terminal type it is told and the window size it is
// sent; this page tells it "xterm-256color", the one name under which it draws what this
// terminal shows (UTF-8 glyphs, palette fades, Backspace as DEL).

(function () {
  'use strict';

  const TERMINAL_TYPE = 'xterm-256color';
  const COLUMNS = 80; // the form is 80 columns wide
  const MIN_ROWS = 25;
  const MAX_ROWS = 60;

  // The VGA text-mode colours, in the terminal's order (black, red, green, yellow, blue,
  // magenta, cyan, white, then the bright ones). The board's palette reset at the end returns
  // to these, so its closing screen keeps its colours.
  const VGA = {
    background: '#000000',
    foreground: '#aaaaaa',
    cursor: '#aaaaaa',
    cursorAccent: '#000000',
    black: '#000000',
    red: '#aa0000',
    green: '#00aa00',
    yellow: '#aa5500',
    blue: '#0000aa',
    magenta: '#aa00aa',
    cyan: '#00aaaa',
    white: '#aaaaaa',
    brightBlack: '#555555',
    brightRed: '#ff5555',
    brightGreen: '#55ff55',
    brightYellow: '#ffff55',
    brightBlue: '#5555ff',
    brightMagenta: '#ff55ff',
    brightCyan: '#55ffff',
    brightWhite: '#ffffff',
  };

  const meta = (name) => {
    const m = document.querySelector('meta[name="' + name + '"]');
    return m ? m.content : '';
  };
  const status = document.getElementById('status');
  const say = (text) => {
    status.textContent = text;
  };

  // How to reach the board by telnet instead, from the page's own settings.
  const telnetLine = document.getElementById('telnet');
  const telnetAddress = meta('halcyon-telnet');
  if (telnetAddress) {
    telnetLine.textContent = 'Or by telnet: ';
    const a = document.createElement('a');
    a.href = 'telnet://' + telnetAddress;
    a.textContent = 'telnet ' + telnetAddress.replace(/:(\d+)$/, ' $1');
    telnetLine.appendChild(a);
  } else {
    telnetLine.textContent = 'Or by telnet, with the board\u2019s address and port.';
  }

  // A fixed size for kiosks and tests (?rows=50); else the rows that fit the window.
  const params = new URLSearchParams(location.search);
  const fixedRows = parseInt(params.get('rows') || '', 10);

  const term = new Terminal({
    cols: COLUMNS,
    rows: Number.isInteger(fixedRows) ? Math.max(MIN_ROWS, Math.min(MAX_ROWS, fixedRows)) : MIN_ROWS,
    theme: VGA,
    fontFamily: '"DejaVu Sans Mono", monospace',
    fontSize: 16,
    // Above 0, so that a resize leaves no stale row behind.
    scrollback: 100,
    cursorBlink: false,
    allowProposedApi: false,
  });
  term.open(document.getElementById('terminal'));

  // The GPU renderer draws the solid blocks without seams; where WebGL is missing (or its
  // context is lost) the terminal keeps its own DOM renderer.
  let renderer = 'dom';
  try {
    const webgl = new WebglAddon.WebglAddon();
    webgl.onContextLoss(() => {
      webgl.dispose();
      renderer = 'dom';
    });
    term.loadAddon(webgl);
    renderer = 'webgl';
  } catch (e) {
    renderer = 'dom';
  }

  const fit = new FitAddon.FitAddon();
  term.loadAddon(fit);
  const fitRows = () => {
    if (Number.isInteger(fixedRows)) return;
    const proposed = fit.proposeDimensions();
    if (!proposed || !Number.isFinite(proposed.rows)) return;
    const rows = Math.max(MIN_ROWS, Math.min(MAX_ROWS, proposed.rows));
    if (rows !== term.rows) term.resize(COLUMNS, rows);
  };
  fitRows();
  window.addEventListener('resize', fitRows);

  const url = new URL(meta('halcyon-websocket') || 'ws', location.href);
  url.protocol = location.protocol === 'https:' ? 'wss:' : 'ws:';

  // A hook for whoever embeds or tests the page, before any byte arrives.
  const seat = { term, renderer: () => renderer, bytesIn: 0, bytesOut: 0, closed: false };
  window.halcyonSeat = seat;
  if (typeof window.halcyonBeforeConnect === 'function') window.halcyonBeforeConnect(seat);

  const socket = new WebSocket(url.href, ['binary']);
  socket.binaryType = 'arraybuffer';
  const telnet = new TelnetLayer(
    (bytes) => {
      if (socket.readyState !== WebSocket.OPEN) return;
      seat.bytesOut += bytes.length;
      socket.send(bytes);
    },
    TERMINAL_TYPE,
    () => ({ columns: term.cols, rows: term.rows }),
  );
  // Keys as if typed: through the terminal, as its keyboard sends them.
  seat.type = (text) => term.input(text, true);

  socket.onopen = () => {
    say('Connected. Type your answers; the form tells you the keys.');
    term.focus();
  };
  socket.onmessage = (event) => {
    const bytes = new Uint8Array(event.data);
    seat.bytesIn += bytes.length;
    const data = telnet.receive(bytes);
    if (data.length) term.write(data);
  };
  socket.onclose = () => {
    seat.closed = true;
    say('The connection has ended. Reload the page to start again.');
  };
  socket.onerror = () => say('The board could not be reached.');

  term.onData((text) => telnet.type(text));
  term.onResize(() => telnet.sendSize());
})();
