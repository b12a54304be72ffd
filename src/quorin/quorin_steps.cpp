/*
 * Opens, loads and checks a patch file, ending the process with a message and a return code at the
 * first step that fails. The failure paths run through one exit function, so a caller that gets
 * control back may rely on the step having succeeded.
 */
#include "quorin/quorin_steps.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void quorin_finish(const char* message, int code) {
  if (message) std::puts(message);
  std::fflush(stdout);
  std::exit(code);
}

void quorin_fail(const std::string& text, int error, int code) {
  report_failure(text, error);
  quorin_finish(nullptr, code);
}

void open_or_exit(const char* name, bool lock, input_file& f) {
  int error = 0;
  switch (open_input(name, lock, true, f, error)) {
    case input_status::ok:
      return;
    // No break is needed after a failing case: quorin_fail exits the process, so control does not
    // fall into the next one.
    case input_status::not_regular:
      quorin_fail(format_text("Cannot read %s, which is not a regular file.\n", name), 0, 5);
    default:
      quorin_fail(format_text("\nError while opening %s.\n\n", name), error, 10);
  }
}

void load_or_exit(const input_file& f, const char* name, std::vector<uint8_t>& data) {
  int error = 0;
  switch (load_input(f, data, error)) {
    case input_status::ok:
      return;
    case input_status::too_large:
      quorin_fail(format_text("File %s is too large.\n", name), 0, 15);
    case input_status::no_memory:
      quorin_fail("Not enough memory\n", 0, 15);
    default:
      quorin_fail(format_text(" Error while reading %s\n", name), error, 15);
  }
}

patch_listing verify_patch_or_exit(quorin_console& con, const char* patch_name,
                                   input_file& patch_file, std::vector<uint8_t>& patch_data) {
  if (std::strcmp(patch_name, "-") == 0)
    patch_file = standard_input();
  else
    open_or_exit(patch_name, true, patch_file);
  load_or_exit(patch_file, patch_name, patch_data);
  begin_step(con, " CRC patch...");
  patch_listing info = read_patch_file(patch_data.data(), patch_data.size());
  end_step(con);
  // The step is closed before the status is judged, and a listing is returned just for a patch
  // whose status is ok.
  if (info.status != patch_status::ok)
    quorin_fail(patch_status_message(info.status, patch_name), 0, 15);
  return info;
}
