// The fixed texts the program shows about itself.
#pragma once

// "$VER: " and the version text; the only place the program holds those six
// bytes in that order, so that a search of its own file finds this tag.
extern const char version_tag[];
// The tag without its first six characters.
const char* version_text();
extern const char usage_text[];
extern const char help_text[];
