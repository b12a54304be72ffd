#include "quorin/run_steps.h"

#include <cstdio>
#include <cstring>

#include "shell/load_failure.h"
#include "shell/process_end.h"
#include "shell/return_codes.h"

void finish_run(const char* message, int code) {
  if (message) std::puts(message);
  end_process(code);
}

void fail_run(const std::string& text, int error, int code) {
  report_failure(text, error);
  finish_run(nullptr, code);
}

void fail_load(load_status status, const char* name, int error, int code) {
  // A refusal and a lack of room have no system reason to tell.
  const bool reason = status == load_status::cannot_open || status == load_status::read_error;
  fail_run(format_text(load_failure_format(status), name), reason ? error : 0, code);
}

void open_or_exit(const char* name, bool lock, input_file& f) {
  int error = 0;
  load_status s = open_input(name, lock, true, f, error);
  if (s != load_status::ok) fail_load(s, name, error, load_failure_code(s));
}

void load_or_exit(const input_file& f, const char* name, std::vector<uint8_t>& data) {
  int error = 0;
  load_status s = load_input(f, data, error);
  if (s != load_status::ok) fail_load(s, name, error, load_failure_code(s));
}

patch_listing verify_patch_or_exit(console_state& console, const char* patch_name,
                                   input_file& patch_file, std::vector<uint8_t>& patch_data) {
  if (std::strcmp(patch_name, "-") == 0)
    patch_file = standard_input();
  else
    open_or_exit(patch_name, true, patch_file);
  load_or_exit(patch_file, patch_name, patch_data);
  begin_step(console, " CRC patch...");
  patch_listing info = read_patch_file(patch_data.data(), patch_data.size());
  end_step(console);
  if (info.status != patch_status::ok)
    fail_run(patch_status_message(info.status, patch_name), 0, rc_failed);
  return info;
}
