#include "input/memo.h"

const MemoLayout PhreakingCommentsBlock{13, 39, 66, 3, 76, 2, false};
const MemoLayout CardingCommentsBlock{13, 16, 66, 3, 76, 5, false};
const MemoLayout HackingCommentsBlock{13, 36, 66, 3, 76, 5, false};
const MemoLayout LiteratureDescriptionBlock{51, 11, 28, 3, 76, 6, false};
const MemoLayout LiteratureCommentsBlock{13, 18, 66, 3, 76, 5, false};
const MemoLayout ArtCommentsBlock{13, 36, 66, 3, 76, 5, false};
const MemoLayout FinalCommentsBlock{2, 31, 78, 2, 78, 9, true};

void ReadMemoBlock(const MemoLayout&, std::span<const ShortStringRef>) {}
