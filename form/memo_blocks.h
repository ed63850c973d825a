// The seven comment blocks of the question pages: where each stands on its page and how Enter
// may end it. Every line of the first six ends at column 78, every line of the final comments
// at column 79; the page images frame exactly these cells.
#pragma once

#include "input/memo.h"

// Page II.
inline constexpr MemoLayout PhreakingCommentsBlock{13, 39, 66, 3, 76, 2, false};
// Page III.
inline constexpr MemoLayout CardingCommentsBlock{13, 16, 66, 3, 76, 5, false};
inline constexpr MemoLayout HackingCommentsBlock{13, 36, 66, 3, 76, 5, false};
// Page IV.
inline constexpr MemoLayout LiteratureDescriptionBlock{51, 11, 28, 3, 76, 6, false};
inline constexpr MemoLayout LiteratureCommentsBlock{13, 18, 66, 3, 76, 5, false};
inline constexpr MemoLayout ArtCommentsBlock{13, 36, 66, 3, 76, 5, false};
// Page V: Enter on an empty line is ignored on every line, not only on the first.
inline constexpr MemoLayout FinalCommentsBlock{2, 31, 78, 2, 78, 9, true};
