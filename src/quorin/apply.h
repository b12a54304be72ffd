// One run of Quorin: verify the patch file, find the entry of the old file,
// rebuild the new file in memory, check it against the entry's CRC and only
// then replace the new file. Ends the process; never returns.
#pragma once

[[noreturn]] void run_quorin(int argc, char** argv);
