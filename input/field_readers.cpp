#include "input/field_readers.h"

void ReadTextField(std::uint8_t, ShortStringRef) {}
void ReadPhoneField(ShortStringRef) {}
void ReadDateField(ShortStringRef) {}
void ReadYesNo(std::uint8_t& destination) { destination = 1; }
void ReadSex(std::uint8_t& destination) { destination = 0; }
