/*
 * Gives tests a temporary folder of their own and moves whole files between disk and byte vectors,
 * with the text form of write_file converting its string and passing it to the binary one.
 */
#include "support/files.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

temp_dir::temp_dir() {
  // mkdtemp replaces the X's in place, so the template is a writable array and not a string
  // literal.
  char tmpl[] = "/tmp/morlaxen-test-XXXXXX";
  char* p = mkdtemp(tmpl);
  if (!p) std::abort();
  path = p;
}

temp_dir::~temp_dir() {
  // With the error_code form a failed removal is ignored rather than thrown out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_file(const std::string& path, const bytes& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
}

void write_file(const std::string& path, const std::string& text) {
  write_file(path, to_bytes(text));
}

bool file_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

bytes to_bytes(const std::string& text) { return bytes(text.begin(), text.end()); }

std::set<std::string> folder_names(const std::string& path) {
  std::set<std::string> names;
  DIR* d = opendir(path.c_str());
  while (dirent* e = d ? readdir(d) : nullptr)
    if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
  if (d) closedir(d);
  return names;
}
