// The bytes a telnet caller's terminal sends for keys, from keys written as an xterm sends them
// (what the whole-application runs type).
//
// An xterm-like client sends them as they are, its characters in UTF-8. A BBS client (SyncTERM
// and the ANSI-BBS terminals) sends Backspace as 08, Delete as 7F, Insert ESC[@, Home ESC[H,
// End ESC[K, PgUp ESC[V, PgDn ESC[U, the arrows as ESC[A..D and a character as its code page
// 437 byte. Either sends Enter as CR alone once it sends in binary, else as `enter` (CR LF or
// CR NUL, as network virtual terminals do).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class KeySet : std::uint8_t { Xterm, Bbs };

std::string CallerKeys(std::string_view xtermKeys, KeySet set, std::string_view enter);
