// Version texts inside the files being compared: the first "$VER: " tag with
// at least one byte after it.
#pragma once
#include <cstdint>
#include <optional>

// Position just after the first "$VER: " in the buffer, if any.
std::optional<int32_t> find_version_tag(const uint8_t* data, int32_t length);

// Prints `label` and the version text of the buffer up to its first control
// character (0x00 to 0x1F, 0x7F) or its end, then a line feed; nothing when
// the buffer holds no tag.
void print_version_info(const char* label, const uint8_t* data, int32_t length);
