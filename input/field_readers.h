// Readers for every kind of single-line answer field; each returns only with a complete
// answer. All read at the current cursor position.
#pragma once

#include <cstdint>

#include "input/short_string.h"

void ReadTextField(std::uint8_t maxLength, ShortStringRef destination);
// Three groups of 3, 3 and 4 characters, stored joined (10 characters).
void ReadPhoneField(ShortStringRef destination);
// Three groups of 2 characters, stored joined (6 characters).
void ReadDateField(ShortStringRef destination);
// Y shows "Yeah" and stores 1; N shows "Nope" and stores 0.
void ReadYesNo(std::uint8_t& destination);
// M shows "·Male·" and stores 1; F shows "Female" and stores 0.
void ReadSex(std::uint8_t& destination);
