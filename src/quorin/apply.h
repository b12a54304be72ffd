// One run of Quorin. For one file: verify the patch file, find the entry of
// the old file, rebuild the new file in memory, check it against the
// entry's CRC and only then replace the new file (which may be the old file
// itself), or with CHECK only say whether the patch applies. The folder form
// is update_folder; LIST prints the table. Ends the process; never returns.
#pragma once

[[noreturn]] void run_quorin(int argc, char** argv);
