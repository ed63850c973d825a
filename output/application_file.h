// Writes the answer record as the labelled text file "halcyon.app" in the current directory,
// or as a new file of its own in a spool folder: the sections and labels are here, the way to
// the disk is durable_file's.
#pragma once

#include "form/answers.h"
#include "output/durable_file.h"

// Writes every line of the record through the durable writer: a new temporary file, put on the
// disk, closed and given its name. Stops at the first failed step; the temporary file is then
// removed and the folder is left as it was. A failed line is reported as "line N of NAME";
// failures of the sync or the rename count as closing.
FileWriteStatus WriteApplicationFile(const ApplicantAnswers& answers);
