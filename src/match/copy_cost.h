// The finders' estimates of a copy command's size, by where its source lies:
// the old file for types 1, 2 and 4, the existing patch file for the same
// types (a model of its own), and the MODE 3 window. Positions are in the
// combined address space; `cursor` is old_cursor.
#pragma once
#include <cstdint>

enum class cost_kind : int32_t { old1, old2, old4, patch1, patch2, patch4, mode3 };

struct cost_model {
  cost_kind kind = cost_kind::old1;
  int32_t cursor = 0;
};

cost_kind old_cost_kind(int32_t type);
cost_kind patch_cost_kind(int32_t type);

int32_t copy_cost(const cost_model& m, int32_t length, int32_t position);

// The smallest cost over all lengths at this position.
int32_t least_cost_at(const cost_model& m, int32_t position);
// The smallest and the largest cost the model can give at all.
int32_t least_cost(cost_kind kind);
int32_t most_cost(cost_kind kind);

// The cost is the same for all positions from p up to (not including) the
// value returned, for any fixed length: the next edge of a position class.
int64_t next_position_class(const cost_model& m, int64_t p);
// Lengths at which some model's length part changes: the part for t - 1
// and for t may differ, and it is constant between them.
inline constexpr int32_t length_class_starts[] = {0x40, 0x80, 0x10000};
