// The fixed texts Quorin shows about itself.
#pragma once

extern const char quorin_version_text[];
extern const char quorin_usage_text[];
extern const char quorin_help_text[];
