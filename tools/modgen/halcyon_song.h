// The form's background tune: synthesised instruments and the notes of every pattern.
#pragma once

#include "tools/modgen/mod_writer.h"

ModSong HalcyonSong();
