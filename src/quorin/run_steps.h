// The steps of a Quorin run that end it when they fail: each failure is
// reported on both streams (console.h) and ends the process with its
// return code (shell/return_codes.h).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "files/input_file.h"
#include "files/replacement.h"
#include "patchfile/container_reader.h"
#include "quorin/console.h"

[[noreturn]] void finish_run(const char* message, int code);

// After a replacement that held the interrupts once its new file had the
// name (hold_signals_when_done): the one-file forms' work is done, and an
// interrupt that came or comes is ignored; the folder form, once it has told
// that file, lets the held one end the run, before the next file.
void ignore_held_interrupts();
void take_held_interrupts();
[[noreturn]] void fail_run(const std::string& text, int error, int code);

// The message of a failed load naming `name` (shell/load_failure.h), with the
// system's reason where there is one, and the end with `code`.
[[noreturn]] void fail_load(load_status status, const char* name, int error, int code);

void open_or_exit(const char* name, bool lock, input_file& f);
void load_or_exit(const input_file& f, const char* name, std::vector<uint8_t>& data);

// Opens (locked; "-" is standard input) and loads the patch file; a zstd
// frame (a patch file sent through zstd) is unpacked.
void load_patch_or_exit(const char* patch_name, input_file& patch_file,
                        std::vector<uint8_t>& patch_data);
// Checks loaded patch file bytes as Morlaxen checks them before appending;
// a tree patch is refused with the form that applies it.
patch_listing check_patch_or_exit(console_state& console, const char* patch_name,
                                  const std::vector<uint8_t>& patch_data);
// Puts `data` in place of request.target (replace_file). A failure ends the
// run with its message naming `name`: a write error, a target that another
// process wrote to or replaced meanwhile (left as it is), or a new file in
// place whose folder could not be synced.
void put_in_place_or_exit(const replace_request& request, const char* name,
                          const std::vector<uint8_t>& data);
// The same end for a replacement made otherwise; `same_file`: the name
// still leads to the file that was read (so it was written to, not replaced).
void end_unless_replaced(replace_status status, int error, const char* name, bool same_file);

// Opens (locked; "-" is standard input), loads and checks the patch file as
// Morlaxen checks it before appending. `patch_file` stays open, holding the
// lock, until the process ends.
patch_listing verify_patch_or_exit(console_state& console, const char* patch_name,
                                   input_file& patch_file, std::vector<uint8_t>& patch_data);
