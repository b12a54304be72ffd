// Quorin's side of a tree patch: UPDATE (with CHECK: verified and rebuilt
// in memory, nothing written) and LIST. The tree layer does the work; this
// prints its lines and turns its outcome into the return code: 0 the tree
// is new (or was), 5 some path is neither old nor new (each named, nothing
// changed), 15 a failure.
//
// SIGINT, SIGTERM and SIGHUP end an update before its journal is written,
// at the next path, with its stage dropped and the tree as it was; from the
// journal on (the update decided) they are ignored and the run completes
// as a success. Completing a journal left by another run ignores them too.
#pragma once
#include <cstdint>
#include <vector>

#include "quorin/apply_command_line.h"
#include "quorin/console.h"

int update_tree(console_state& console, const apply_settings& settings,
                const std::vector<uint8_t>& data);
int list_tree(const apply_settings& settings, const std::vector<uint8_t>& data);
// Before a plain UPDATE writes: completes a tree update that a killed run
// left in the folder. Returns false (after its message) when that fails.
bool finish_pending_or_report(const char* folder, bool check);
