// The checks behind the fuzz targets, shared with the replay test that runs
// the committed seeds through them. Each check takes one input as the fuzzer
// hands it over and reports what it saw; a non-empty `problem` names a
// promise of the reader or the decoder that the input broke. Reads outside
// the buffers are left to the sanitizers: every buffer handed to the code
// under test is a heap copy of exactly its own size.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "coder/decoder.h"
#include "format/container_layout.h"
#include "patchfile/container_reader.h"
#include "patchfile/crc.h"

struct fuzz_outcome {
  std::string problem;  // empty while every promise holds
  int streams = 0;      // delta streams handed to the decoder
  int decoded = 0;      // of those, streams decoded without a fault
  int rebuilt = 0;      // of those, outputs whose CRC is the entry's CRCnew
};

// Large enough for every seed, small enough that no input can exhaust memory.
// The finder targets' file bytes: a byte from 0xF8 up repeats the byte after
// it 20 to 160 times, so that runs of every length are cheap to reach.
inline std::vector<uint8_t> expand_runs(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] >= 0xF8 && i + 1 < size) {
      out.insert(out.end(), size_t(data[i] - 0xF7) * 20, data[i + 1]);
      ++i;
    } else {
      out.push_back(data[i]);
    }
  }
  return out;
}

inline constexpr size_t fuzz_output_limit = 1 << 20;

// The old file the patch file target decodes against: an entry whose
// filesize is n (0 to the size of this buffer) gets its first n bytes, any
// other filesize the whole buffer. Text-like, so that real patches made
// from its prefixes contain copies; the seed script writes the same bytes.
inline const std::vector<uint8_t>& fuzz_old_file() {
  static const std::vector<uint8_t> data = [] {
    static const char* const words[] = {"the ",  "quick ", "brown ", "fox ",  "jumps ", "over ",
                                        "lazy ", "dog ",   "and ",   "runs ", "far ",   "away\n"};
    std::vector<uint8_t> d;
    uint32_t x = 2463534242u;
    while (d.size() < 0x1000) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      for (const char* w = words[x % 12]; *w && d.size() < 0x1000; ++w) d.push_back(uint8_t(*w));
    }
    return d;
  }();
  return data;
}

// What the decoder reported of its progress: the stream bytes done never
// fall and never pass the total, which is the stream's size.
struct progress_record {
  size_t total = 0;
  size_t last_done = 0;
  int calls = 0;
  bool broken = false;
};

inline void record_progress(void* context, size_t done, size_t total) {
  progress_record& p = *static_cast<progress_record*>(context);
  if (total != p.total || done > total || (p.calls > 0 && done < p.last_done)) p.broken = true;
  p.last_done = done;
  ++p.calls;
}

// Decodes one stream and checks the answer: an ok result stays within the
// output limit, carries no error text and no more commands than stream
// bytes, and its progress ends at the whole stream; a fault names itself at
// an offset inside the stream (offset 0 of an empty stream for an unknown
// type). An ok output is also decoded again with the limit at its size,
// which must give the same bytes, and one byte below, which must be refused.
inline std::string check_decode(int type, const std::vector<uint8_t>& stream,
                                const decode_source& src, std::vector<uint8_t>& out, bool& ok) {
  decode_source watched = src;
  progress_record progress;
  progress.total = stream.size();
  watched.on_progress = record_progress;
  watched.progress_context = &progress;
  const decode_result r = decode_stream(type, stream.data(), stream.size(), watched, out);
  ok = r.ok;
  if (progress.broken) return "progress outside the stream or going back";
  if (!r.ok) {
    out.clear();
    if (r.error.empty()) return "fault without a text";
    if (r.error_offset >= stream.size() && !(stream.empty() && r.error_offset == 0))
      return "fault offset " + std::to_string(r.error_offset) + " outside a stream of " +
             std::to_string(stream.size()) + " bytes";
    return "";
  }
  if (!r.error.empty()) return "ok result with the text: " + r.error;
  if (progress.calls == 0 || progress.last_done != stream.size())
    return "progress not ending at the whole stream";
  if (out.size() > src.output_limit) return "output above the limit";
  if (r.commands > stream.size()) return "more commands than stream bytes";
  if (!stream.empty() && r.commands == 0) return "a stream of no commands";

  decode_source exact = src;
  exact.output_limit = out.size();
  std::vector<uint8_t> again;
  const decode_result same = decode_stream(type, stream.data(), stream.size(), exact, again);
  if (!same.ok || again != out || same.commands != r.commands)
    return "not the same output with the limit at its size";
  if (!out.empty()) {
    exact.output_limit = out.size() - 1;
    const decode_result below = decode_stream(type, stream.data(), stream.size(), exact, again);
    if (below.ok) return "output accepted above a lower limit";
    if (below.error_offset >= stream.size()) return "limit fault outside the stream";
  }
  return "";
}

// One byte, then a delta stream. The low two bits choose the type, the next
// two the size of the old file (0, 10, 0x1000 or 0x14000 bytes, beginning
// with fuzz_old_file), 0x10 adds a patch file to copy from and 0x20 lowers
// the output limit to 4 KB.
inline fuzz_outcome check_decoder_input(const uint8_t* data, size_t size) {
  // One old file of exactly each size, so that a read past one is caught.
  struct address_space {
    std::vector<uint8_t> old_files[4];
    std::vector<uint8_t> patch_file = std::vector<uint8_t>(0x300);
    address_space() {
      std::vector<uint8_t> whole = fuzz_old_file();
      uint32_t x = 12345;
      whole.resize(0x14000);
      for (size_t i = 0x1000; i < whole.size(); ++i)
        whole[i] = uint8_t((x = x * 1103515245 + 12345) >> 16);
      for (uint8_t& b : patch_file) b = uint8_t((x = x * 1103515245 + 12345) >> 16);
      const size_t sizes[] = {0, 10, 0x1000, 0x14000};
      for (int i = 0; i < 4; ++i) old_files[i].assign(whole.begin(), whole.begin() + sizes[i]);
    }
  };
  static const address_space space;
  fuzz_outcome outcome;
  if (size < 1) return outcome;
  const int type = data[0] % 4 + 1;
  const std::vector<uint8_t>& old_file = space.old_files[(data[0] >> 2) % 4];
  decode_source src;
  src.old_data = old_file.data();
  src.old_size = int32_t(old_file.size());
  if (data[0] & 0x10) {
    src.patch_data = space.patch_file.data();
    src.patch_size = int32_t(space.patch_file.size());
  }
  src.output_limit = (data[0] & 0x20) ? 0x1000 : fuzz_output_limit;

  const std::vector<uint8_t> stream(data + 1, data + size);
  std::vector<uint8_t> out;
  bool ok = false;
  outcome.streams = 1;
  outcome.problem = check_decode(type, stream, src, out, ok);
  outcome.decoded = ok ? 1 : 0;
  return outcome;
}

// Where the listing of a patch file breaks its promises: entries chained
// from offset 12 without gaps, each inside the file with a patchsize of at
// least 20, no more of them than file_count, all of them and ending at the
// end of the file when the status is ok, and a message for every other
// status.
inline std::string check_listing(const patch_listing& listing, size_t size) {
  if (listing.entries.size() > listing.file_count) return "more entries than file_count";
  uint64_t pos = header_size;
  for (size_t i = 0; i < listing.entries.size(); ++i) {
    const patch_entry& e = listing.entries[i];
    if (uint64_t(e.entry_pos) != pos)
      return "entry " + std::to_string(i + 1) + " not where the chain leads";
    if (e.patchsize < entry_fixed_patchsize)
      return "entry " + std::to_string(i + 1) + " shorter than its header";
    pos += 4 + uint64_t(e.patchsize);
    if (pos > size) return "entry " + std::to_string(i + 1) + " past the end of the file";
    if (uint64_t(delta_offset(e)) + uint64_t(delta_size(e)) != pos)
      return "delta stream not at the entry's end";
    if (e.blocks & ~blocks_count_mask) return "bit 31 left in blocks";
    const int found = find_entry(listing, e.filesize, e.crc_old);
    if (found < 0 || size_t(found) > i)
      return "entry " + std::to_string(i + 1) + " not found by its old file";
  }
  if (listing.status == patch_status::ok) {
    if (listing.entries.size() != listing.file_count) return "ok with entries missing";
    if (pos != size) return "ok with bytes after the last entry";
  } else if (patch_status_message(listing.status, "p").empty()) {
    return "a failed status without a message";
  }
  return "";
}

// The input is a whole patch file. To let the fuzzer past the total CRC,
// an input of at least 12 bytes first gets crc_total (bytes 4 to 7)
// recomputed over bytes 8 to its end; shorter inputs stay as they are. Each
// entry the reader lists is then decoded against the prefix of
// fuzz_old_file that its filesize names and the patch file before it.
inline fuzz_outcome check_patch_file_input(const uint8_t* data, size_t size) {
  fuzz_outcome outcome;
  std::vector<uint8_t> file(data, data + size);
  if (size >= 12) put_be32(file.data() + 4, crc_memory(file.data() + 8, size - 8));
  const patch_listing listing = read_patch_file(file.data(), file.size());
  if (size >= 12 && listing.status == patch_status::crc_error) {
    outcome.problem = "CRC refused after it was recomputed";
    return outcome;
  }
  outcome.problem = check_listing(listing, size);
  if (!outcome.problem.empty()) return outcome;
  if (listing.status == patch_status::ok && size > 12) {
    // Every entry the file promises must still be there: one byte less is refused.
    std::vector<uint8_t> cut(file.begin(), file.end() - 1);
    put_be32(cut.data() + 4, crc_memory(cut.data() + 8, cut.size() - 8));
    if (read_patch_file(cut.data(), cut.size()).status == patch_status::ok) {
      outcome.problem = "accepted without its last byte";
      return outcome;
    }
  }

  const std::vector<uint8_t>& old_text = fuzz_old_file();
  for (const patch_entry& e : listing.entries) {
    const size_t old_size = e.filesize >= 0 && size_t(e.filesize) <= old_text.size()
                                ? size_t(e.filesize)
                                : old_text.size();
    const std::vector<uint8_t> old_file(old_text.begin(), old_text.begin() + old_size);
    const std::vector<uint8_t> before(file.begin(), file.begin() + e.entry_pos);
    const std::vector<uint8_t> stream(file.begin() + delta_offset(e),
                                      file.begin() + delta_offset(e) + delta_size(e));
    decode_source src;
    src.old_data = old_file.data();
    src.old_size = int32_t(old_size);
    src.patch_data = before.data();
    src.patch_size = e.entry_pos;
    src.output_limit = fuzz_output_limit;
    std::vector<uint8_t> out;
    ++outcome.streams;
    bool ok = false;
    std::string problem = check_decode(e.type, stream, src, out, ok);
    if (!problem.empty()) {
      outcome.problem = "entry at " + std::to_string(e.entry_pos) + ": " + problem;
      return outcome;
    }
    if (!ok) continue;
    ++outcome.decoded;
    if (crc_memory(out.data(), out.size()) == e.crc_new) ++outcome.rebuilt;
  }
  return outcome;
}
