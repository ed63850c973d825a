// Reading fields allocates nothing: the global allocator counts while the readers run.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <string>

#include "form/memo_blocks.h"
#include "input/field_readers.h"
#include "input/memo.h"
#include "input/short_string.h"
#include "tests/allocation/counting_allocator.h"
#include "tests/input/input_test_support.h"

namespace input_test {
namespace {

class NoAllocationTest : public InputTest {};

TEST_F(NoAllocationTest, ReadersAllocateNothing) {
  std::string keys = "ab" + Left + Ins + "x" + std::string(Bs) + Del + "\r";  // text field
  keys += "123" + Ins + "456" + "78" + Home + "9" + Home + "x" + End + "0";   // phone (one bell)
  keys += "310199";                                                           // date
  keys += "5y";                                                               // yes/no
  keys += "xf";                                                               // sex
  keys += std::string(65, 'w') + " more" + "\r";                              // memo, one break
  backend.Type(keys);
  backend.bells.reserve(8);  // the test back end records bells in a vector
  DelayMs(0);                // the back end records the first frame's palette

  ShortString<20> text{};
  ShortString<10> phone{};
  ShortString<6> date{};
  std::uint8_t yes = 0;
  std::uint8_t male = 1;
  std::array<ShortString<76>, 5> comments{};
  const std::array<ShortStringRef, 5> lines = {comments[0], comments[1], comments[2], comments[3],
                                               comments[4]};
  StartCountingAllocations();
  MoveCursor(10, 5);
  ReadTextField(20, text);
  MoveCursor(10, 6);
  ReadPhoneField(phone);
  MoveCursor(10, 7);
  ReadDateField(date);
  MoveCursor(10, 8);
  ReadYesNo(yes);
  MoveCursor(10, 9);
  ReadSex(male);
  ReadMemoBlock(CardingCommentsBlock, lines);
  const std::size_t allocations = StopCountingAllocations();

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(text.View(), "a");
  EXPECT_EQ(phone.View(), "1234569780");
  EXPECT_EQ(backend.bells.size(), 1u);
  EXPECT_EQ(date.View(), "310199");
  EXPECT_EQ(yes, 1);
  EXPECT_EQ(male, 0);
  EXPECT_EQ(comments[0].View(), std::string(65, 'w') + " ");
  EXPECT_EQ(comments[1].View(), "more");
  EXPECT_EQ(backend.KeysLeft(), 0u);
}

}  // namespace
}  // namespace input_test
