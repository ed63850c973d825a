// The page's telnet layer against the bytes a board sends: what reaches the terminal, what goes
// back, and the keys as they go out. Run with `node --test`.
'use strict';

const test = require('node:test');
const assert = require('node:assert');
const path = require('path');

const TelnetLayer = require(path.join(__dirname, '..', '..', 'web', 'telnet.js'));
const { IAC, DONT, DO, WONT, WILL, SB, SE, BINARY, ECHO, SGA, TTYPE, NAWS } = TelnetLayer.codes;
const STATUS = 5;

function layer(size = { columns: 80, rows: 25 }) {
  const sent = [];
  const t = new TelnetLayer((b) => sent.push(...b), 'xterm-256color', () => size);
  return { t, sent, size };
}
const name = [...'xterm-256color'].map((c) => c.charCodeAt(0));

test('board bytes: the data for the terminal and the answers sent back', async (t) => {
  const cases = [
    { what: 'plain text', board: [72, 105], screen: [72, 105], reply: [] },
    { what: 'IAC IAC is one 255', board: [65, IAC, IAC, 66], screen: [65, 255, 66], reply: [] },
    { what: 'CR NUL is CR', board: [13, 0, 65], screen: [13, 65], reply: [] },
    { what: 'CR LF stays', board: [13, 10], screen: [13, 10], reply: [] },
    { what: 'DO TTYPE is agreed', board: [IAC, DO, TTYPE], screen: [], reply: [IAC, WILL, TTYPE] },
    {
      what: 'TTYPE SEND gets the name',
      board: [IAC, DO, TTYPE, IAC, SB, TTYPE, 1, IAC, SE],
      screen: [],
      reply: [IAC, WILL, TTYPE, IAC, SB, TTYPE, 0, ...name, IAC, SE],
    },
    {
      what: 'TTYPE SEND before DO TTYPE is ignored',
      board: [IAC, SB, TTYPE, 1, IAC, SE],
      screen: [],
      reply: [],
    },
    {
      what: 'DO NAWS is agreed and the size sent',
      board: [IAC, DO, NAWS],
      screen: [],
      reply: [IAC, WILL, NAWS, IAC, SB, NAWS, 0, 80, 0, 25, IAC, SE],
    },
    { what: 'an unknown DO is refused', board: [IAC, DO, STATUS], screen: [], reply: [IAC, WONT, STATUS] },
    { what: 'an unknown WILL is refused', board: [IAC, WILL, 200], screen: [], reply: [IAC, DONT, 200] },
    { what: 'WILL ECHO is agreed', board: [IAC, WILL, ECHO], screen: [], reply: [IAC, DO, ECHO] },
    {
      what: 'a repeated WILL is answered once',
      board: [IAC, WILL, SGA, IAC, WILL, SGA],
      screen: [],
      reply: [IAC, DO, SGA],
    },
    { what: 'DONT of an option that is off is not answered', board: [IAC, DONT, TTYPE], screen: [], reply: [] },
    { what: 'WONT of an option that is off is not answered', board: [IAC, WONT, ECHO], screen: [], reply: [] },
    {
      what: 'a long subnegotiation is dropped whole and the text after it kept',
      board: [IAC, DO, TTYPE, IAC, SB, TTYPE, 1, ...Array(500).fill(65), IAC, SE, 66],
      screen: [66],
      reply: [IAC, WILL, TTYPE],
    },
    { what: 'NOP and GA vanish', board: [65, IAC, 241, IAC, 249, 66], screen: [65, 66], reply: [] },
  ];
  for (const c of cases) {
    await t.test(c.what, () => {
      const { t: telnet, sent } = layer();
      assert.deepStrictEqual([...telnet.receive(Uint8Array.from(c.board))], c.screen);
      assert.deepStrictEqual(sent, c.reply);
    });
  }
});

test('a command split across messages is still understood', () => {
  const { t, sent } = layer();
  const bytes = [65, IAC, DO, TTYPE, 13, 0, 66, IAC, IAC];
  const screen = [];
  for (const b of bytes) screen.push(...t.receive(Uint8Array.of(b)));
  assert.deepStrictEqual(screen, [65, 13, 66, 255]);
  assert.deepStrictEqual(sent, [IAC, WILL, TTYPE]);
});

test('in binary from the board, CR NUL is two bytes of data', () => {
  const { t } = layer();
  t.receive(Uint8Array.of(IAC, WILL, BINARY));
  assert.deepStrictEqual([...t.receive(Uint8Array.of(13, 0))], [13, 0]);
});

test('the size again on a resize, a 255 in it doubled', () => {
  const size = { columns: 80, rows: 25 };
  const { t, sent } = layer(size);
  t.sendSize();
  assert.deepStrictEqual(sent, [], 'nothing before the board asks');
  t.receive(Uint8Array.of(IAC, DO, NAWS));
  sent.length = 0;
  size.columns = 255;
  size.rows = 300;
  t.sendSize();
  assert.deepStrictEqual(sent, [IAC, SB, NAWS, 0, 255, 255, 1, 44, IAC, SE]);
});

test('keys: UTF-8, CR NUL until we send in binary, then CR alone', () => {
  const { t, sent } = layer();
  t.type('é\r');
  assert.deepStrictEqual(sent, [0xc3, 0xa9, 13, 0]);
  t.receive(Uint8Array.of(IAC, DO, BINARY));
  sent.length = 0;
  t.type('a\r\x7f');
  assert.deepStrictEqual(sent, [97, 13, 0x7f]);
});
