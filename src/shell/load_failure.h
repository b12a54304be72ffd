// What a failed load of an input prints and the return code it ends the run
// with, told alike by both programs whatever way they loaded the file.
#pragma once
#include "files/load_status.h"

// The message as a printf format with its line feeds and one %s for the
// file's name (no_memory names none); printing it allocates nothing.
const char* load_failure_format(load_status status);
int load_failure_code(load_status status);
