// The telnet layer between the terminal and the WebSocket: the bytes from the board with the
// telnet commands taken out, and the caller's keys with the commands the board expects around
// them. It knows a few options and refuses every other one.
//
// Both directions are byte arrays (Uint8Array). Nothing here touches the page, so the same file
// runs in the browser and under Node.

(function (root) {
  'use strict';

  const IAC = 255, DONT = 254, DO = 253, WONT = 252, WILL = 251, SB = 250, SE = 240;
  const BINARY = 0, ECHO = 1, SGA = 3, TTYPE = 24, NAWS = 31;
  const TTYPE_IS = 0, TTYPE_SEND = 1;
  const CR = 13, LF = 10, NUL = 0;

  // A subnegotiation longer than this is not one we know; the rest of it is dropped.
  const SB_LIMIT = 64;

  // Our side of an option (WILL): the ones we agree to when asked.
  const OURS = new Set([BINARY, SGA, TTYPE, NAWS]);
  // The board's side (DO): the ones we let it have.
  const THEIRS = new Set([BINARY, ECHO, SGA]);

  const DATA = 0, COMMAND = 1, OPTION = 2, SUB = 3, SUB_IAC = 4, AFTER_CR = 5;

  class TelnetLayer {
    // send(bytes): bytes to go to the board. The terminal's name and size are asked for when
    // the board wants them.
    constructor(send, terminalType, size) {
      this.send = send;
      this.terminalType = terminalType;
      this.size = size; // () => {columns, rows}
      this.state = DATA;
      this.verb = 0;
      this.sub = [];
      this.subOverflow = false;
      this.ours = new Set(); // options on at our side
      this.theirs = new Set(); // options on at the board's side
    }

    // Whether Enter goes as CR alone: once we send in binary.
    get binaryOut() {
      return this.ours.has(BINARY);
    }

    // The board's bytes: returns the data in them for the terminal.
    receive(bytes) {
      const out = new Uint8Array(bytes.length);
      let n = 0;
      for (const b of bytes) {
        switch (this.state) {
          case AFTER_CR:
            this.state = DATA;
            // CR NUL is a CR on its own; anything else after CR is data again.
            if (b === NUL && !this.theirs.has(BINARY)) break;
          // falls through
          case DATA:
            if (b === IAC) {
              this.state = COMMAND;
            } else {
              out[n++] = b;
              if (b === CR) this.state = AFTER_CR;
            }
            break;
          case COMMAND:
            if (b === IAC) {
              out[n++] = IAC;
              this.state = DATA;
            } else if (b >= WILL && b <= DONT) {
              this.verb = b;
              this.state = OPTION;
            } else if (b === SB) {
              this.sub = [];
              this.subOverflow = false;
              this.state = SUB;
            } else {
              this.state = DATA; // NOP, GA, AYT and the rest: nothing to do
            }
            break;
          case OPTION:
            this.negotiate(this.verb, b);
            this.state = DATA;
            break;
          case SUB:
            if (b === IAC) this.state = SUB_IAC;
            else this.collect(b);
            break;
          case SUB_IAC:
            if (b === SE) {
              this.subnegotiation();
              this.state = DATA;
            } else {
              // IAC IAC inside is a data byte; a stray command ends nothing.
              if (b === IAC) this.collect(IAC);
              this.state = SUB;
            }
            break;
        }
      }
      return out.subarray(0, n);
    }

    collect(b) {
      if (this.sub.length < SB_LIMIT) this.sub.push(b);
      else this.subOverflow = true;
    }

    // Answers only a change, so two sides that agree never loop.
    negotiate(verb, option) {
      if (verb === DO) {
        if (OURS.has(option)) {
          if (!this.ours.has(option)) {
            this.ours.add(option);
            this.command(WILL, option);
          }
          if (option === NAWS) this.sendSize();
        } else {
          this.command(WONT, option);
        }
      } else if (verb === DONT) {
        if (this.ours.delete(option)) this.command(WONT, option);
      } else if (verb === WILL) {
        if (THEIRS.has(option)) {
          if (!this.theirs.has(option)) {
            this.theirs.add(option);
            this.command(DO, option);
          }
        } else {
          this.command(DONT, option);
        }
      } else if (verb === WONT) {
        if (this.theirs.delete(option)) this.command(DONT, option);
      }
    }

    subnegotiation() {
      const s = this.sub;
      if (this.subOverflow || s.length !== 2) return;
      if (s[0] === TTYPE && s[1] === TTYPE_SEND && this.ours.has(TTYPE)) {
        const name = Array.from(this.terminalType, (c) => c.charCodeAt(0) & 0x7f);
        this.send(Uint8Array.from([IAC, SB, TTYPE, TTYPE_IS, ...name, IAC, SE]));
      }
    }

    command(verb, option) {
      this.send(Uint8Array.of(IAC, verb, option));
    }

    // The window size, when the board has asked for it; again on every change.
    sendSize() {
      if (!this.ours.has(NAWS)) return;
      const { columns, rows } = this.size();
      const body = [];
      for (const v of [columns, rows]) {
        const clamped = Math.max(0, Math.min(65535, v | 0));
        for (const b of [clamped >> 8, clamped & 0xff]) {
          body.push(b);
          if (b === IAC) body.push(IAC);
        }
      }
      this.send(Uint8Array.from([IAC, SB, NAWS, ...body, IAC, SE]));
    }

    // The caller's keys, as the terminal gives them (a string): in UTF-8, IAC doubled, and a
    // CR alone followed by NUL until we send in binary.
    type(text) {
      const bytes = new TextEncoder().encode(text);
      const out = [];
      for (const b of bytes) {
        out.push(b);
        if (b === IAC) out.push(IAC);
        else if (b === CR && !this.binaryOut) out.push(NUL);
      }
      if (out.length) this.send(Uint8Array.from(out));
    }
  }

  TelnetLayer.codes = { IAC, DONT, DO, WONT, WILL, SB, SE, BINARY, ECHO, SGA, TTYPE, NAWS };
  if (typeof module === 'object' && module.exports) module.exports = TelnetLayer;
  else root.TelnetLayer = TelnetLayer;
})(this);
