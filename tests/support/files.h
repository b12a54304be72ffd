// Temporary folders and whole-file reads and writes for tests.
#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <vector>

using bytes = std::vector<uint8_t>;

// A fresh folder, removed with its content when the object goes.
struct temp_dir {
  temp_dir();
  ~temp_dir();
  temp_dir(const temp_dir&) = delete;
  temp_dir& operator=(const temp_dir&) = delete;
  std::string path;
  std::string file(const std::string& name) const { return path + "/" + name; }
};

bytes read_file(const std::string& path);
void write_file(const std::string& path, const bytes& data);
void write_file(const std::string& path, const std::string& text);
bool file_exists(const std::string& path);
bytes to_bytes(const std::string& text);
// The names in a folder, without "." and ".."; empty when it cannot be read.
std::set<std::string> folder_names(const std::string& path);
