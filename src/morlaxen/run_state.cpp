/*
 * Builds the run state on the first call and derives from it the views that indexing and coding
 * read.
 */
#include "morlaxen/run_state.h"

run_state& the_run() {
  static run_state state;
  return state;
}

coding_files files_of(const run_state& run) {
  return coding_files{run.old_buf,  run.old_size,  run.new_buf,
                      run.new_size, run.patch_buf, run.patch_size};
}

pass_input make_pass_input(const run_state& run) {
  pass_input in = pass_input_for(files_of(run), &run.index);
  in.trace = run.settings.trace;
  // A null name is handed on as an empty string.
  in.old_name = run.settings.old_name ? run.settings.old_name : "";
  in.patch_name = run.settings.patch_name ? run.settings.patch_name : "";
  return in;
}
