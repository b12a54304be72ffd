/*
 * Checks tree paths, turns manifest records into big-endian bytes and back, and words a record for
 * a listing. The field order is shared by write_record and read_record and must change in both
 * together: four leading bytes (two kinds, source, a zero) and the path decide which fields
 * follow. Reads all pass through byte_reader::raw, whose bad flag stays set after the first
 * shortfall, so a record is read straight through and the flag tested at the end.
 */
#include "tree/manifest.h"

#include <climits>

bool valid_tree_path(const std::string& path) {
  // The shift binds before the comparison, so the limit is 1048576 bytes and a path of just that
  // length passes.
  if (path.empty() || path.size() > 1u << 20) return false;
  size_t start = 0;
  for (;;) {
    size_t slash = path.find('/', start);
    size_t end = slash == std::string::npos ? path.size() : slash;
    size_t len = end - start;
    // An empty name covers a leading, doubled or trailing slash: "a/" leaves start at 2, the
    // path's size, so len is 0.
    if (len == 0 || len > NAME_MAX) return false;
    std::string_view name(path.data() + start, len);
    if (name == "." || name == "..") return false;
    // System calls take the path as a C string and would stop at a zero byte, reaching another
    // file than the one named.
    if (name.find('\0') != std::string_view::npos) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  // The update's own names in the root are never part of a tree.
  std::string_view first(path.data(),
                         path.find('/') == std::string::npos ? path.size() : path.find('/'));
  // Only the first name counts: the same names deeper in the tree are allowed.
  return first != stage_folder_name && first != journal_name && first != journal_temp_name;
}

void byte_writer::u32(uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) bytes.push_back(uint8_t(v >> s));
}

void byte_writer::u64(uint64_t v) {
  u32(uint32_t(v >> 32));
  u32(uint32_t(v));
}

// A 32-bit byte count, then the bytes without a terminator; an empty string is four zero bytes.
void byte_writer::text(const std::string& s) {
  u32(uint32_t(s.size()));
  bytes.insert(bytes.end(), s.begin(), s.end());
}

const uint8_t* byte_reader::raw(size_t n) {
  // Since at never passes size, the subtraction cannot wrap, whereas at + n could for a huge n. A
  // failed read leaves at where it was, and even a shorter read after it fails.
  if (bad || size - at < n) {
    bad = true;
    return nullptr;
  }
  const uint8_t* q = p + at;
  at += n;
  return q;
}

// A failed read gives 0, as a stored zero does; only bad tells them apart.
uint8_t byte_reader::u8() {
  const uint8_t* q = raw(1);
  return q ? q[0] : 0;
}

uint32_t byte_reader::u32() {
  const uint8_t* q = raw(4);
  if (!q) return 0;
  return (uint32_t(q[0]) << 24) | (uint32_t(q[1]) << 16) | (uint32_t(q[2]) << 8) | q[3];
}

uint64_t byte_reader::u64() {
  // Read in a statement of its own because the operands of | have no fixed order, and the halves
  // could be swapped.
  uint64_t hi = u32();
  return (hi << 32) | u32();
}

std::string byte_reader::text() {
  uint32_t n = u32();
  // The length comes from the input; raw holds it against the bytes left before any string is
  // allocated.
  const uint8_t* q = raw(n);
  return q ? std::string(reinterpret_cast<const char*>(q), n) : std::string();
}

namespace {

void write_time(byte_writer& w, const time_stamp& t) {
  // Seconds before 1970 survive as two's complement: -1 is written as eight FF bytes and cast back
  // on reading.
  w.u64(uint64_t(t.sec));
  w.u32(t.nsec);
}

time_stamp read_time(byte_reader& r) {
  time_stamp t;
  t.sec = int64_t(r.u64());
  t.nsec = r.u32();
  return t;
}

bool kind_ok(uint8_t k) { return k <= uint8_t(node_kind::folder); }

}  // namespace

void write_record(byte_writer& w, const manifest_record& r) {
  w.u8(uint8_t(r.old_kind));
  w.u8(uint8_t(r.new_kind));
  w.u8(uint8_t(r.source));
  w.u8(0);
  w.text(r.path);
  if (r.old_kind == node_kind::file) {
    w.u64(r.old_size);
    w.u32(r.old_crc);
  } else if (r.old_kind == node_kind::link) {
    w.text(r.old_target);
  }
  switch (r.new_kind) {
    case node_kind::file:
      w.u32(r.mode);
      write_time(w, r.mtime);
      w.u64(r.new_size);
      w.u32(r.new_crc);
      if (r.source == content_source::entry || r.source == content_source::frame) {
        // One word serves both sources: an entry's index or a frame's size.
        w.u32(r.source == content_source::entry ? r.entry : r.frame_size);
        w.text(r.base);
        w.u32(uint32_t(r.also.size()));
        for (const std::string& a : r.also) w.text(a);
        w.u64(r.base_size);
        w.u32(r.base_crc);
      }
      if (r.source == content_source::frame) {
        w.u32(uint32_t(r.earlier.size()));
        for (const std::string& a : r.earlier) w.text(a);
      }
      break;
    case node_kind::link:
      w.text(r.new_target);
      write_time(w, r.mtime);
      break;
    case node_kind::folder:
      w.u32(r.mode);
      write_time(w, r.mtime);
      break;
    case node_kind::absent: break;
  }
}

bool read_record(byte_reader& r, manifest_record& out, uint32_t version) {
  // Clears what a reused record held, since also and earlier are appended to below. After a false
  // return it may be partly filled.
  out = manifest_record{};
  uint8_t old_kind = r.u8(), new_kind = r.u8(), source = r.u8(), reserved = r.u8();
  const uint8_t last_source = uint8_t(version >= 2 ? content_source::frame : content_source::entry);
  // Tested as raw numbers before the casts, so that no value outside the enums gets into a record.
  if (r.bad || !kind_ok(old_kind) || !kind_ok(new_kind) || source > last_source || reserved != 0)
    return false;
  out.old_kind = node_kind(old_kind);
  out.new_kind = node_kind(new_kind);
  out.source = content_source(source);
  out.path = r.text();
  if (!valid_tree_path(out.path)) return false;
  // Only a new file has bytes that a frame could hold.
  if (out.source == content_source::frame && out.new_kind != node_kind::file) return false;
  if (out.old_kind == node_kind::file) {
    out.old_size = r.u64();
    out.old_crc = r.u32();
  } else if (out.old_kind == node_kind::link) {
    out.old_target = r.text();
  }
  switch (out.new_kind) {
    case node_kind::file:
      out.mode = r.u32();
      out.mtime = read_time(r);
      out.new_size = r.u64();
      out.new_crc = r.u32();
      if (out.source == content_source::entry || out.source == content_source::frame) {
        if (out.source == content_source::entry)
          out.entry = r.u32();
        else if ((out.frame_size = r.u32()) == 0 || out.new_size > largest_framed)
          return false;
        out.base = r.text();
        const uint32_t extra = r.u32();
        // Bounding the count first keeps a damaged one from driving the loop through billions of
        // turns.
        if (extra > most_extra_bases || (extra > 0 && out.base.empty())) return false;
        for (uint32_t k = 0; k < extra; ++k) {
          out.also.push_back(r.text());
          if (!valid_tree_path(out.also.back())) return false;
        }
        out.base_size = r.u64();
        out.base_crc = r.u32();
        if (!out.base.empty() && !valid_tree_path(out.base)) return false;
        if (out.base.empty() && (out.base_size != 0 || out.base_crc != 0)) return false;
      }
      if (out.source == content_source::frame) {
        // Only records before this one are rebuilt (or new) when it is.
        const uint32_t count = r.u32();
        if (count > most_extra_bases) return false;
        for (uint32_t k = 0; k < count; ++k) {
          // Strictly less also rules out the record itself: "b" may name "a", but neither "b" nor
          // "c".
          out.earlier.push_back(r.text());
          if (!valid_tree_path(out.earlier.back()) || !(out.earlier.back() < out.path))
            return false;
        }
      }
      // Unchanged bytes need an old file here, with the same size and CRC on both sides.
      if (out.source == content_source::same &&
          (out.old_kind != node_kind::file || out.old_size != out.new_size ||
           out.old_crc != out.new_crc))
        return false;
      if (out.source == content_source::empty && out.new_size != 0) return false;
      break;
    case node_kind::link:
      out.new_target = r.text();
      out.mtime = read_time(r);
      if (out.new_target.empty()) return false;
      break;
    case node_kind::folder:
      out.mode = r.u32();
      out.mtime = read_time(r);
      break;
    case node_kind::absent:
      // Absent before and after would be a record that does nothing.
      if (out.old_kind == node_kind::absent) return false;
      break;
  }
  // One test serves all kinds, as fields a kind does not read keep their zeros.
  if (out.mode > 07777 || out.mtime.nsec >= 1000000000u) return false;
  // A record cut short can pass the tests above on zeros alone, so this one decides.
  return !r.bad;
}

std::string record_action(const manifest_record& r) {
  const bool coded = r.source == content_source::entry || r.source == content_source::frame;
  // A frame says so, and how many new files its dictionary holds.
  const std::string packed = r.source != content_source::frame ? ""
                             : r.earlier.empty()
                                 ? " (zstd)"
                                 : " (zstd, with " + std::to_string(r.earlier.size()) +
                                       " new file" + (r.earlier.size() == 1 ? "" : "s") + ")";
  // The first match wins: a base at another path, then extra bases, then a plain add, mode/time or
  // change.
  auto content = [&]() -> std::string {
    const std::string more = r.also.empty() ? ""
                                            : " and " + std::to_string(r.also.size()) +
                                                  " removed file" + (r.also.size() == 1 ? "" : "s");
    if (coded && !r.base.empty() && r.base != r.path) {
      return (r.old_kind == node_kind::absent ? "from " : "replaced from ") + r.base + more;
    }
    // Dropping the four characters " and" turns " and 2 removed files" into "change, with 2
    // removed files".
    if (!more.empty()) return "change, with" + more.substr(4);
    if (r.old_kind == node_kind::absent) return "add";
    if (r.source == content_source::same) return "mode/time";
    return "change";
  };
  switch (r.new_kind) {
    case node_kind::absent: return r.old_kind == node_kind::folder ? "remove folder" : "remove";
    case node_kind::file:
      if (r.old_kind == node_kind::file || r.old_kind == node_kind::absent)
        return content() + packed;
      // Only a link or a folder is left as the old kind here.
      return "file in place of " + std::string(r.old_kind == node_kind::link ? "link" : "folder") +
             (coded && !r.base.empty() ? ", from " + r.base : "") + packed;
    case node_kind::link:
      if (r.old_kind == node_kind::link)
        return r.old_target == r.new_target ? "link time" : "link -> " + r.new_target;
      return "link -> " + r.new_target;
    case node_kind::folder: return r.old_kind == node_kind::folder ? "folder mode/time" : "folder";
  }
  return "";
}
