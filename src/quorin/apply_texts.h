// The fixed texts Quorin shows about itself.
#pragma once

extern const char apply_version_text[];
extern const char apply_usage_text[];
extern const char apply_help_text[];
