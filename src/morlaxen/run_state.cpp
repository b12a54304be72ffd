#include "morlaxen/run_state.h"

run_state& the_run() {
  static run_state state;
  return state;
}

pass_input make_pass_input(const run_state& run) {
  pass_input in;
  in.old_data = run.old_buf;
  in.old_size = run.old_size;
  in.new_data = run.new_buf;
  in.new_size = run.new_size;
  in.patch_data = run.patch_buf;
  in.patch_size = run.patch_buf ? run.patch_size : 0;
  in.index = &run.index;
  in.trace = run.settings.trace;
  in.old_name = run.settings.old_name ? run.settings.old_name : "";
  in.patch_name = run.settings.patch_name ? run.settings.patch_name : "";
  return in;
}
