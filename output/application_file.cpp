#include "output/application_file.h"

FileWriteStatus WriteApplicationFile(const ApplicantAnswers&) { return {0, ""}; }
