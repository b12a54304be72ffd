#include "tree/tree_make.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "base/quiet_thread.h"
#include "coder/coder.h"
#include "files/beneath.h"
#include "format/container_layout.h"
#include "match/coding_inputs.h"
#include "match/index.h"
#include "patchfile/crc.h"
#include "tree/compression.h"
#include "tree/frame_choice.h"
#include "tree/tree_scan.h"

namespace {

constexpr uint64_t largest_coded = 0x7FFFFFF0;

struct side {
  folder_fd root;
  std::vector<tree_node> nodes;
  std::vector<uint32_t> crcs;  // of each file node
  std::map<std::string, size_t> by_path;
};

int load_file(const side& s, const std::string& path, std::vector<uint8_t>& data) {
  int fd = -1;
  struct stat st;
  if (int e = open_file_beneath(s.root.fd, path, fd, st)) return e;
  int e = read_whole(fd, data);
  close(fd);
  return e;
}

// The CRC of every file, spread over the threads; the first failure wins.
bool take_crcs(side& s, int threads, make_result& out, bool is_new) {
  s.crcs.assign(s.nodes.size(), 0);
  std::atomic<size_t> next{0};
  std::vector<int> errors(s.nodes.size(), 0);
  auto work = [&] {
    std::vector<uint8_t> data;
    for (size_t i; (i = next.fetch_add(1)) < s.nodes.size();) {
      if (s.nodes[i].kind != node_kind::file) continue;
      try {
        errors[i] = load_file(s, s.nodes[i].path, data);
        if (!errors[i] && data.size() != s.nodes[i].size) errors[i] = EIO;
        if (!errors[i]) s.crcs[i] = crc_memory(data.data(), data.size());
      } catch (const std::bad_alloc&) {
        errors[i] = ENOMEM;
      }
    }
  };
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    try {
      pool.push_back(start_quiet_thread(work));
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  for (size_t i = 0; i < errors.size(); ++i) {
    if (!errors[i]) continue;
    out.status = errors[i] == ENOMEM ? make_status::no_memory : make_status::read_error;
    out.path = s.nodes[i].path;
    out.in_new = is_new;
    out.error = errors[i];
    return false;
  }
  return true;
}

std::string parent_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string name_of(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct coded {
  int32_t type = 0;
  uint32_t blocks = 0;
  std::vector<uint8_t> stream;
  bool ok = false;
  bool too_large = false;
};

struct pass_plan {
  coding_mode mode;
  int32_t vary;
};

// One pass into memory.
coded run_pass(const pass_input& in, const pass_plan& plan, int32_t limit) {
  coded c;
  char* buf = nullptr;
  size_t len = 0;
  FILE* mem = open_memstream(&buf, &len);
  if (!mem) return c;
  auto pass = std::make_unique<coding_pass>();
  pass->min_gain = 3 + plan.vary;
  pass->min_block = 10 + plan.vary;
  coder_result result;
  result.patchsize_limit = limit;
  code_stream(variant_of(plan.mode), in, *pass, result, mem);
  const bool write_failed = std::ferror(mem) != 0;
  std::fclose(mem);
  c.stream.assign(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
  std::free(buf);
  c.type = stream_type_of(plan.mode);
  c.blocks = result.blocks;
  c.too_large = result.too_large;
  c.ok = !write_failed && !result.too_large && !result.position_error &&
         c.stream.size() == size_t(result.patchsize - 20);
  return c;
}

// The entry of one file, coded as Morlaxen codes it with the same settings,
// the patch file so far being the container built up to here.
coded code_entry(const std::vector<uint8_t>& old_data, const std::vector<uint8_t>& new_data,
                 std::vector<uint8_t>& container, const make_settings& set) {
  std::vector<pass_plan> plans;
  if (set.mode == mode_auto) {
    for (int m = 1; m <= 4; ++m)
      for (int v = set.deep ? -1 : 0; v <= (set.deep ? 1 : 0); ++v)
        plans.push_back({coding_mode(m), v});
  } else {
    plans.push_back({set.mode, set.vary});
  }
  const int32_t patch_size = int32_t(container.size());
  container.push_back(0);  // the byte past the end that the index reads
  const coding_files files{old_data.data(),  int32_t(old_data.size()) - 1,
                           new_data.data(),  int32_t(new_data.size()) - 1,
                           container.data(), patch_size};
  index_input idx = index_input_for(set.mode, files);
  idx.sort_aside = false;
  position_index index;
  const index_outcome outcome = build_index(idx, index);
  if (outcome.mode != set.mode && set.mode != mode_auto) plans = {{outcome.mode, set.vary}};
  const pass_input in = pass_input_for(files, &index);
  const int32_t limit = INT32_MAX - 4 - patch_size;
  std::vector<coded> results(plans.size());
  std::vector<std::thread> pool;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < plans.size();)
      results[i] = run_pass(in, plans[i], limit);
  };
  for (int t = 1; t < set.threads && size_t(t) < plans.size(); ++t) {
    try {
      pool.push_back(start_quiet_thread(work));
    } catch (const std::system_error&) {
      break;
    }
  }
  work();
  for (std::thread& t : pool) t.join();
  release_index(index);
  container.pop_back();
  // The smallest, the earlier of equal sizes, as AUTO keeps it.
  size_t best = 0;
  for (size_t i = 1; i < results.size(); ++i)
    if (results[i].ok &&
        (!results[best].ok || results[i].stream.size() < results[best].stream.size()))
      best = i;
  return std::move(results[best]);
}

// Content-defined fingerprints of a file: the gear hash at every position
// where its low six bits are zero (about one in 64 bytes), wherever the
// bytes stand, so that two files sharing most of their text share most of
// their fingerprints.
std::vector<uint64_t> fingerprints(const std::vector<uint8_t>& data) {
  static const std::array<uint64_t, 256> gear = gear_table(0x9E3779B97F4A7C15ull);
  std::vector<uint64_t> out;
  uint64_t h = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    h = (h << 1) + gear[data[i]];
    if (i >= 32 && (h & 63) == 0) out.push_back(h);
  }
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

// Near-exact moves: a new file that found no base by its name or bytes
// takes the removed old file that shares the most of its fingerprints, if
// that is a fifth of them or more. Returns an errno (out says where).
template <typename removed_test>
int near_bases(const side& olds, const side& news, const std::vector<std::string>& unbased,
               const removed_test& removed_file, std::map<std::string, manifest_record>& records,
               make_result& out) {
  if (unbased.empty()) return 0;
  std::vector<size_t> removed;
  for (size_t i = 0; i < olds.nodes.size(); ++i)
    if (olds.nodes[i].kind == node_kind::file && olds.nodes[i].size > 0 &&
        removed_file(olds.nodes[i]))
      removed.push_back(i);
  if (removed.empty()) return 0;
  print_index owners;
  std::vector<uint8_t> data;
  for (uint32_t k = 0; k < removed.size(); ++k) {
    if (int e = load_file(olds, olds.nodes[removed[k]].path, data)) {
      out = {make_status::read_error, olds.nodes[removed[k]].path, false, e, {}, 0};
      return e;
    }
    owners.add(fingerprints(data));
  }
  owners.seal();
  for (const std::string& path : unbased) {
    if (int e = load_file(news, path, data)) {
      out = {make_status::read_error, path, true, e, {}, 0};
      return e;
    }
    const std::vector<uint64_t> mine = fingerprints(data);
    const std::vector<uint32_t> shared = shared_prints(owners, mine, owners.count);
    size_t best = 0;
    for (size_t k = 1; k < shared.size(); ++k)
      if (shared[k] > shared[best]) best = k;
    if (mine.empty() || shared[best] * 5 < mine.size()) continue;
    manifest_record& r = records[path];
    const tree_node& base = olds.nodes[removed[best]];
    r.base = base.path;
    r.base_size = base.size;
    r.base_crc = olds.crcs[removed[best]];
  }
  return 0;
}

// The removed old files by their fingerprints.
struct moved_index {
  std::vector<size_t> removed;  // node numbers
  print_index owners;           // their fingerprints
};

template <typename removed_test>
int index_removed(const side& olds, const removed_test& removed_file, moved_index& m,
                  make_result& out) {
  std::vector<uint8_t> data;
  for (size_t i = 0; i < olds.nodes.size(); ++i) {
    const tree_node& n = olds.nodes[i];
    if (n.kind != node_kind::file || n.size == 0 || !removed_file(n)) continue;
    if (int e = load_file(olds, n.path, data)) {
      out = {make_status::read_error, n.path, false, e, {}, 0};
      return e;
    }
    m.removed.push_back(i);
    m.owners.add(fingerprints(data));
  }
  m.owners.seal();
  return 0;
}

// Content that moved into the new file from files the update removes: the
// removed files that share a tenth of its fingerprints or more (at most
// four, most shared first) follow the base in what the entry is coded
// against, so that its copies reach them.
int add_moved_content(const side& olds, const moved_index& m, manifest_record& r,
                      const std::vector<uint8_t>& new_data, std::vector<uint8_t>& old_data) {
  if (m.removed.empty()) return 0;
  const std::vector<uint64_t> mine = fingerprints(new_data);
  const std::vector<uint32_t> shared = shared_prints(m.owners, mine, m.owners.count);
  std::vector<uint32_t> order;
  for (uint32_t k = 0; k < shared.size(); ++k)
    if (shared[k] > 0 && size_t(shared[k]) * 10 >= mine.size() &&
        olds.nodes[m.removed[k]].path != r.base)
      order.push_back(k);
  std::stable_sort(order.begin(), order.end(),
                   [&](uint32_t x, uint32_t y) { return shared[x] > shared[y]; });
  if (order.size() > 4) order.resize(4);
  std::vector<uint8_t> data;
  for (uint32_t k : order) {
    const tree_node& n = olds.nodes[m.removed[k]];
    if (old_data.size() + n.size > largest_coded / 2) break;
    if (int e = load_file(olds, n.path, data)) return e;
    if (r.base.empty())
      r.base = n.path;
    else
      r.also.push_back(n.path);
    old_data.insert(old_data.end(), data.begin(), data.end());
  }
  r.base_size = old_data.size();
  r.base_crc = crc_memory(old_data.data(), old_data.size());
  return 0;
}

struct new_part {
  std::string path;
  uint64_t size = 0;
  uint32_t crc = 0;
};

// A file's own frame: what its dictionary holds and the frame itself.
struct frame_plan {
  bool wanted = false;             // a frame can hold the file
  new_part file;                   // the new file
  std::vector<size_t> earlier;     // records (numbers in path order) whose new bytes lead
  std::vector<new_part> fresh;     // their new files
  std::vector<std::string> bases;  // old files after them
  uint64_t dictionary = 0;         // the bytes of all of them
  uint64_t base_size = 0;
  uint32_t base_crc = 0;
  std::vector<uint8_t> frame;
  bool made = false;
};

// The dictionaries of the files to code, chosen by content: of the old
// files, the one at the same path and the entry's base, then the removed
// files sharing the most with the new file; before them, the new files of
// earlier records sharing the most. Only these are sure to be there when
// the file is rebuilt: its own bases are old when it is, and an earlier
// record is new or rebuilt first.
template <typename removed_test>
int plan_frames(const side& olds, const side& news, const std::vector<manifest_record*>& order,
                const std::vector<size_t>& todo, const removed_test& removed_file,
                std::vector<frame_plan>& plans, make_result& out) {
  plans.assign(todo.size(), {});
  std::vector<uint8_t> data;
  print_index removed;
  std::vector<size_t> removed_nodes;
  for (size_t i = 0; i < olds.nodes.size(); ++i) {
    const tree_node& n = olds.nodes[i];
    if (n.kind != node_kind::file || n.size == 0 || !removed_file(n)) continue;
    if (int e = load_file(olds, n.path, data)) {
      out = {make_status::read_error, n.path, false, e, {}, 0};
      return e;
    }
    removed.add(fine_prints(data.data(), data.size()));
    removed_nodes.push_back(i);
  }
  // The new file of every record that has one, numbered by its place.
  print_index fresh;
  std::vector<size_t> fresh_records;
  std::vector<std::vector<uint64_t>> prints_of(order.size());
  std::vector<size_t> first_fresh(order.size(), 0);  // fresh candidates before each record
  for (size_t i = 0; i < order.size(); ++i) {
    first_fresh[i] = fresh_records.size();
    const manifest_record& r = *order[i];
    if (r.new_kind != node_kind::file || r.new_size == 0) continue;
    if (int e = load_file(news, r.path, data)) {
      out = {make_status::read_error, r.path, true, e, {}, 0};
      return e;
    }
    prints_of[i] = fine_prints(data.data(), data.size());
    fresh.add(prints_of[i]);
    fresh_records.push_back(i);
  }
  removed.seal();
  fresh.seal();
  for (size_t k = 0; k < todo.size(); ++k) {
    const manifest_record& r = *order[todo[k]];
    frame_plan& p = plans[k];
    if (r.new_size > largest_framed) continue;
    p.wanted = true;
    p.file = {r.path, r.new_size, r.new_crc};
    const std::vector<uint64_t>& mine = prints_of[todo[k]];
    uint64_t room = largest_framed - r.new_size;
    auto take_old = [&](const std::string& path) {
      auto it = olds.by_path.find(path);
      if (it == olds.by_path.end()) return;
      const tree_node& n = olds.nodes[it->second];
      if (n.kind != node_kind::file || n.size == 0 || n.size > room) return;
      if (std::find(p.bases.begin(), p.bases.end(), path) != p.bases.end()) return;
      p.bases.push_back(path);
      room -= n.size;
    };
    if (!r.base.empty()) take_old(r.base);
    if (r.old_kind == node_kind::file) take_old(r.path);
    const std::vector<uint32_t> moved =
        most_shared(shared_prints(removed, mine, removed.count), mine.size(), 4);
    for (uint32_t m : moved)
      if (p.bases.size() < 4) take_old(olds.nodes[removed_nodes[m]].path);
    const std::vector<uint32_t> like =
        most_shared(shared_prints(fresh, mine, uint32_t(first_fresh[todo[k]])), mine.size(), 4);
    for (uint32_t f : like) {
      const size_t rec = fresh_records[f];
      if (order[rec]->new_size > room) continue;
      p.earlier.push_back(rec);
      room -= order[rec]->new_size;
    }
    std::sort(p.earlier.begin(), p.earlier.end());
    for (size_t rec : p.earlier)
      p.fresh.push_back({order[rec]->path, order[rec]->new_size, order[rec]->new_crc});
    p.dictionary = largest_framed - r.new_size - room;
  }
  return 0;
}

// The bytes of `path` read into `at`, which holds exactly `size`: 0, or an
// errno (EAGAIN when the file is not what it was when its CRC was taken).
int load_into(const side& s, const std::string& path, uint64_t size, uint32_t crc, uint8_t* at) {
  int fd = -1;
  struct stat st;
  if (int e = open_file_beneath(s.root.fd, path, fd, st)) return e;
  int e = uint64_t(st.st_size) == size ? 0 : EAGAIN;
  for (size_t done = 0; !e && done < size;) {
    ssize_t n = pread(fd, at + done, size - done, off_t(done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) e = n < 0 ? errno : EAGAIN;
    done += n > 0 ? size_t(n) : 0;
  }
  close(fd);
  if (!e && crc_memory(at, size) != crc) e = EAGAIN;
  return e;
}

// One planned frame; a failure goes to `fail`. The dictionary is read in
// place, so that no file is held twice; the new file has a buffer of its
// own (zstd gives other bytes for a prefix that ends where the data
// begins).
void make_frame(const side& olds, const side& news, frame_plan& p, make_result& fail) {
  try {
    std::vector<uint8_t> dictionary(p.dictionary), data(p.file.size);
    size_t at = 0;
    auto load = [&](const side& s, const std::string& path, uint64_t size, uint32_t crc,
                    uint8_t* into) {
      if (int err = load_into(s, path, size, crc, into)) {
        fail = {make_status::read_error, path, &s == &news, err, {}, 0};
        return false;
      }
      return true;
    };
    for (const new_part& e : p.fresh) {
      if (!load(news, e.path, e.size, e.crc, dictionary.data() + at)) return;
      at += e.size;
    }
    const size_t olds_from = at;
    for (const std::string& b : p.bases) {
      const tree_node& n = olds.nodes[olds.by_path.at(b)];
      if (!load(olds, b, n.size, olds.crcs[olds.by_path.at(b)], dictionary.data() + at)) return;
      at += n.size;
    }
    if (!load(news, p.file.path, p.file.size, p.file.crc, data.data())) return;
    p.base_size = at - olds_from;
    p.base_crc = crc_memory(dictionary.data() + olds_from, at - olds_from);
    if (!zstd_compress_prefixed(dictionary.data(), dictionary.size(), data.data(), data.size(),
                                p.frame)) {
      fail = {make_status::no_memory, p.file.path, true, 0, {}, 0};
      return;
    }
    p.made = true;
  } catch (const std::bad_alloc&) {
    fail = {make_status::no_memory, p.file.path, true, 0, {}, 0};
  }
}

// What making a frame holds while it runs: the compressor's tables, the
// dictionary and the file.
size_t frame_memory(const frame_plan& p) {
  if (!p.wanted) return 0;
  return prefixed_context_size(p.dictionary, p.file.size) + p.dictionary + p.file.size;
}

// The frames, made on the other cores while the entries are coded: each is
// alone, so its bytes do not depend on who makes it or when. Those made at
// once hold at most `budget` bytes between them (one larger than that runs
// alone), the largest taken first (they take longest) and then any that
// fits. The coder waits for a frame only when it chooses between it and
// the entry, and makes that frame itself if nobody has begun it (so that
// it needs no other thread); other frames then leave room for it.
struct frame_crew {
  enum : uint8_t { waiting, taken, ready };
  static constexpr size_t none = SIZE_MAX;
  const side& olds;
  const side& news;
  std::vector<frame_plan>& plans;
  std::vector<make_result> failures;
  std::vector<uint8_t> state;
  std::vector<size_t> cost;
  std::vector<size_t> queue;  // the largest first
  size_t head = 0;            // queue[0, head) all taken
  size_t budget;
  size_t held = 0;  // by the frames being made
  size_t wanted = none;
  bool stop = false;
  std::mutex lock;
  std::condition_variable changed;
  std::vector<std::thread> pool;

  frame_crew(const side& o, const side& n, std::vector<frame_plan>& p, int threads, size_t b)
      : olds(o), news(n), plans(p), failures(p.size()), state(p.size(), waiting), cost(p.size()),
        budget(b) {
    for (size_t k = 0; k < plans.size(); ++k) {
      cost[k] = frame_memory(plans[k]);
      queue.push_back(k);
    }
    if (budget == 0) {
      std::vector<size_t> most = cost;
      std::sort(most.begin(), most.end(), std::greater<size_t>());
      budget = size_t(64) << 20;
      size_t three = 0;
      for (size_t i = 0; i < most.size() && i < 3; ++i) three += most[i];
      budget = std::max(budget, three);
    }
    std::stable_sort(queue.begin(), queue.end(), [&](size_t x, size_t y) {
      return plans[x].dictionary + plans[x].file.size > plans[y].dictionary + plans[y].file.size;
    });
    for (int t = 1; t < threads && size_t(t) <= plans.size(); ++t) {
      try {
        pool.push_back(start_quiet_thread([this] { work(); }));
      } catch (const std::system_error&) {
        break;
      }
    }
  }
  ~frame_crew() {
    {
      std::lock_guard<std::mutex> hold(lock);
      stop = true;
    }
    changed.notify_all();
    for (std::thread& t : pool) t.join();
  }
  bool fits(size_t k, size_t kept) const { return held == 0 || held + kept + cost[k] <= budget; }
  // The next frame a helper may begin, `none` if no frame fits now.
  size_t pick() {
    while (head < queue.size() && state[queue[head]] != waiting) ++head;
    size_t kept = 0;  // room left for the frame the coder waits for
    if (wanted != none && state[wanted] == waiting) {
      if (fits(wanted, 0)) return wanted;
      kept = cost[wanted];
    }
    for (size_t at = head; at < queue.size(); ++at)
      if (state[queue[at]] == waiting && fits(queue[at], kept)) return queue[at];
    return none;
  }
  void make(size_t k, std::unique_lock<std::mutex>& hold) {
    state[k] = taken;
    held += cost[k];
    hold.unlock();
    if (plans[k].wanted) make_frame(olds, news, plans[k], failures[k]);
    hold.lock();
    held -= cost[k];
    state[k] = ready;
    changed.notify_all();
  }
  void work() {
    std::unique_lock<std::mutex> hold(lock);
    while (!stop) {
      const size_t k = pick();
      if (k != none) {
        make(k, hold);
      } else {
        if (head == queue.size()) return;
        changed.wait(hold);
      }
    }
  }
  // Frame k made (or failed, in failures[k]).
  void wait_for(size_t k) {
    std::unique_lock<std::mutex> hold(lock);
    wanted = k;
    while (state[k] != ready) {
      if (state[k] == waiting && fits(k, 0))
        make(k, hold);
      else
        changed.wait(hold);
    }
    wanted = none;
  }
};

void put_word(std::vector<uint8_t>& v, uint32_t w) {
  uint8_t b[4];
  put_be32(b, w);
  v.insert(v.end(), b, b + 4);
}

}  // namespace

make_result make_tree_patch(const char* old_dir, const char* new_dir, const make_settings& set) {
  make_result out;
  side olds, news;
  scan_result so = scan_tree(old_dir);
  if (so.status != scan_status::ok) {
    out.status = so.status == scan_status::cannot_open   ? make_status::cannot_open_old
                 : so.status == scan_status::unsupported ? make_status::unsupported
                                                         : make_status::read_error;
    out.path = so.path;
    out.error = so.error;
    return out;
  }
  scan_result sn = scan_tree(new_dir);
  if (sn.status != scan_status::ok) {
    out.status = sn.status == scan_status::cannot_open   ? make_status::cannot_open_new
                 : sn.status == scan_status::unsupported ? make_status::unsupported
                                                         : make_status::read_error;
    out.path = sn.path;
    out.in_new = true;
    out.error = sn.error;
    return out;
  }
  olds.nodes = std::move(so.nodes);
  news.nodes = std::move(sn.nodes);
  open_root_folder(old_dir, olds.root);
  open_root_folder(new_dir, news.root);
  for (size_t i = 0; i < olds.nodes.size(); ++i) olds.by_path[olds.nodes[i].path] = i;
  for (size_t i = 0; i < news.nodes.size(); ++i) news.by_path[news.nodes[i].path] = i;
  for (const side* s : {&olds, &news})
    for (const tree_node& n : s->nodes)
      if (n.kind == node_kind::file && n.size > largest_coded) {
        out.status = make_status::too_large;
        out.path = n.path;
        out.in_new = s == &news;
        return out;
      }
  const int threads = set.threads > 0 ? set.threads : 1;
  if (!take_crcs(olds, threads, out, false) || !take_crcs(news, threads, out, true)) return out;

  auto old_at = [&](const std::string& p) -> const tree_node* {
    auto it = olds.by_path.find(p);
    return it == olds.by_path.end() ? nullptr : &olds.nodes[it->second];
  };
  auto old_crc = [&](const std::string& p) { return olds.crcs[olds.by_path[p]]; };
  auto removed_file = [&](const tree_node& o) {
    auto it = news.by_path.find(o.path);
    return it == news.by_path.end() || news.nodes[it->second].kind != node_kind::file;
  };
  // Old files by content and by last name, for the bases of new paths.
  std::multimap<std::pair<uint64_t, uint32_t>, size_t> by_content;
  std::multimap<std::string, size_t> removed_by_name;
  for (size_t i = 0; i < olds.nodes.size(); ++i) {
    if (olds.nodes[i].kind != node_kind::file) continue;
    by_content.insert({{olds.nodes[i].size, olds.crcs[i]}, i});
    if (removed_file(olds.nodes[i])) removed_by_name.insert({name_of(olds.nodes[i].path), i});
  }

  std::map<std::string, manifest_record> records;
  std::vector<std::string> unbased;   // new files that found no base by name or bytes
  std::map<std::string, bool> dirty;  // folders whose entries change
  std::vector<uint8_t> a, b;
  for (size_t i = 0; i < news.nodes.size(); ++i) {
    const tree_node& n = news.nodes[i];
    const tree_node* o = old_at(n.path);
    manifest_record r;
    r.path = n.path;
    r.new_kind = n.kind;
    r.mode = n.mode;
    r.mtime = n.mtime;
    if (o) {
      r.old_kind = o->kind;
      if (o->kind == node_kind::file) {
        r.old_size = o->size;
        r.old_crc = old_crc(o->path);
      } else if (o->kind == node_kind::link) {
        r.old_target = o->target;
      }
    }
    const bool same_kind = o && o->kind == n.kind;
    if (n.kind == node_kind::file) {
      r.new_size = n.size;
      r.new_crc = news.crcs[i];
      bool same = false;
      if (same_kind && r.old_size == r.new_size && r.old_crc == r.new_crc) {
        if (int e = load_file(olds, n.path, a)) {
          out = {make_status::read_error, n.path, false, e, {}, 0};
          return out;
        }
        if (int e = load_file(news, n.path, b)) {
          out = {make_status::read_error, n.path, true, e, {}, 0};
          return out;
        }
        same = a == b;
      }
      if (same) {
        if (o->mode == n.mode && o->mtime == n.mtime) continue;
        r.source = content_source::same;
      } else if (n.size == 0) {
        r.source = content_source::empty;
      } else {
        r.source = content_source::entry;
        // An old file of the same bytes makes the smallest entry (a rename,
        // a copy, a rotated log); then the old file at the path; then a
        // removed one of the same name (a move).
        auto range = by_content.equal_range({n.size, r.new_crc});
        const tree_node* pick = nullptr;
        auto rank = [&](const tree_node& c) {
          return c.path == n.path ? 0 : removed_file(c) ? 1 : 2;
        };
        for (auto it = range.first; it != range.second; ++it) {
          const tree_node& c = olds.nodes[it->second];
          if (!pick || rank(c) < rank(*pick)) pick = &c;
        }
        if (!pick && same_kind) pick = o;
        if (!pick) {
          auto named = removed_by_name.find(name_of(n.path));
          if (named != removed_by_name.end()) pick = &olds.nodes[named->second];
        }
        if (pick) r.base = pick->path;
        if (!pick) unbased.push_back(n.path);
        if (!r.base.empty()) {
          r.base_size = olds.nodes[olds.by_path[r.base]].size;
          r.base_crc = old_crc(r.base);
        }
      }
      if (r.source != content_source::same) dirty[parent_of(n.path)] = true;
    } else if (n.kind == node_kind::link) {
      r.new_target = n.target;
      r.mode = 0;
      if (same_kind && o->target == n.target && o->mtime == n.mtime) continue;
      if (!(same_kind && o->target == n.target)) dirty[parent_of(n.path)] = true;
    } else {
      if (same_kind && o->mode == n.mode && o->mtime == n.mtime) {
        records[n.path] = r;                           // kept only if something inside changes
        records[n.path].old_kind = node_kind::absent;  // marks "unchanged so far"
        continue;
      }
      if (!same_kind) dirty[parent_of(n.path)] = true;
    }
    records[n.path] = r;
  }
  if (near_bases(olds, news, unbased, removed_file, records, out)) return out;
  for (const tree_node& o : olds.nodes) {
    auto it = news.by_path.find(o.path);
    if (it != news.by_path.end()) continue;
    manifest_record r;
    r.path = o.path;
    r.old_kind = o.kind;
    if (o.kind == node_kind::file) {
      r.old_size = o.size;
      r.old_crc = old_crc(o.path);
    } else if (o.kind == node_kind::link) {
      r.old_target = o.target;
    }
    dirty[parent_of(o.path)] = true;
    records[o.path] = r;
  }
  // Unchanged folders stay out unless something in them changes: the
  // change moves their time, which the update then sets back.
  for (auto it = records.begin(); it != records.end();) {
    manifest_record& r = it->second;
    const tree_node* o = old_at(r.path);
    if (r.new_kind == node_kind::folder && o && o->kind == node_kind::folder &&
        r.old_kind == node_kind::absent) {
      if (!dirty.count(r.path)) {
        it = records.erase(it);
        continue;
      }
      r.old_kind = node_kind::folder;
    }
    ++it;
  }

  // The entries, in path order: each may copy from those before it.
  std::vector<uint8_t> container;
  put_word(container, patch_magic);
  put_word(container, 0);
  put_word(container, 0);
  std::vector<manifest_record*> order;  // every record, in path order
  std::vector<size_t> todo;             // those whose new bytes are coded
  for (auto& [path, r] : records) {
    if (r.source == content_source::entry && r.new_kind == node_kind::file)
      todo.push_back(order.size());
    order.push_back(&r);
  }
  const size_t to_code = todo.size();
  moved_index moved;
  if (index_removed(olds, removed_file, moved, out)) return out;
  std::vector<frame_plan> frames;
  if (plan_frames(olds, news, order, todo, removed_file, frames, out)) return out;
  frame_crew crew(olds, news, frames, threads, set.frame_memory);
  uint32_t count = 0;
  std::vector<uint8_t> framed, estimate;
  for (size_t k = 0; k < todo.size(); ++k) {
    manifest_record& r = *order[todo[k]];
    const std::string& path = r.path;
    if (set.on_file) set.on_file(set.context, k + 1, to_code, path);
    a.clear();
    if (!r.base.empty()) {
      if (int e = load_file(olds, r.base, a)) {
        out = {make_status::read_error, r.base, false, e, {}, 0};
        return out;
      }
    }
    if (int e = load_file(news, path, b)) {
      out = {make_status::read_error, path, true, e, {}, 0};
      return out;
    }
    // What the files were when their CRCs were taken.
    if (crc_memory(a.data(), a.size()) != r.base_crc || a.size() != r.base_size ||
        crc_memory(b.data(), b.size()) != r.new_crc || b.size() != r.new_size) {
      out = {make_status::read_error, path, true, EAGAIN, {}, 0};
      return out;
    }
    if (int e = add_moved_content(olds, moved, r, b, a)) {
      out = {make_status::read_error, path, false, e, {}, 0};
      return out;
    }
    a.push_back(0);
    b.push_back(0);
    coded c = code_entry(a, b, container, set);
    crew.wait_for(k);
    if (crew.failures[k].status != make_status::ok) {
      out = std::move(crew.failures[k]);
      return out;
    }
    frame_plan& f = frames[k];
    // A file the coders cannot take may still travel as a frame.
    if (!c.ok && !f.made) {
      out.status = c.too_large ? make_status::too_large : make_status::no_memory;
      out.path = path;
      out.in_new = true;
      return out;
    }
    // The entry's delta alone, compressed, against the file's own frame:
    // the smaller travels (the entry's share of the body's compression is
    // at most this).
    if (c.ok && f.made &&
        !zstd_compress_prefixed(nullptr, 0, c.stream.data(), c.stream.size(), estimate)) {
      out = {make_status::no_memory, path, true, 0, {}, 0};
      return out;
    }
    if (f.made && (!c.ok || f.frame.size() < estimate.size())) {
      r.source = content_source::frame;
      r.base = f.bases.empty() ? std::string() : f.bases[0];
      r.also.assign(f.bases.begin() + (f.bases.empty() ? 0 : 1), f.bases.end());
      r.base_size = f.base_size;
      r.base_crc = f.base_crc;
      for (size_t rec : f.earlier) r.earlier.push_back(order[rec]->path);
      r.frame_size = uint32_t(f.frame.size());
      framed.insert(framed.end(), f.frame.begin(), f.frame.end());
      std::vector<uint8_t>().swap(f.frame);
      continue;
    }
    std::vector<uint8_t>().swap(f.frame);
    const size_t entry_pos = container.size();
    if (entry_pos + entry_header_size + c.stream.size() > size_t(INT32_MAX)) {
      out.status = make_status::too_large;
      out.path = path;
      out.in_new = true;
      return out;
    }
    put_word(container, uint32_t(entry_fixed_patchsize + c.stream.size()));
    put_word(container, uint32_t(r.base_size));
    put_word(container, r.base_crc);
    put_word(container, r.new_crc);
    put_word(container, uint32_t(c.type));
    put_word(container, c.blocks & blocks_count_mask);
    container.insert(container.end(), c.stream.begin(), c.stream.end());
    r.entry = count++;
  }
  put_be32(container.data() + 8, count);
  put_be32(container.data() + 4, crc_memory(container.data() + 8, container.size() - 8));
  out.entries = count;
  if (count > 0) out.patch.patch = std::move(container);
  out.patch.frames = std::move(framed);
  for (auto& [path, r] : records) out.patch.records.push_back(std::move(r));
  return out;
}
