// Doing the steps of a tree update's journal, in a first run or in one
// that finds the journal a run before it left: each step done again
// harmlessly, what a step would remove or rename over checked to be what
// was verified (else named and left), then everything synced and the
// stage and journal removed.
#pragma once
#include <vector>

#include "tree/journal.h"
#include "tree/tree_apply.h"

// The steps of a journal written in `root`, then its end.
apply_outcome run_journal(int root, const std::vector<journal_step>& steps);

// What a run before left in `root`: its journal completed (finished_journal
// set), or a stage it left without one removed; done where there is none.
apply_outcome complete_what_was_left(int root);
