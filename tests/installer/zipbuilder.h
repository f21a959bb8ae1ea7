// Archives built for the tests with libzip, the library the package is read
// with; names, dates, modes and damage are set by the test.
#pragma once

#include <zip.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

struct TTestEntry {
  std::string name;  // a folder ends with "/"
  std::string data;
  uint32_t mode = 0;  // st_mode bits; 0 keeps libzip's default
  time_t mtime = 0;   // 0 keeps the time of building
  bool store = false;  // stored, not deflated: its bytes can be found and damaged
};

// The archive's bytes; also left in file when one is named.
inline std::vector<uint8_t> BuildZip(const std::vector<TTestEntry>& entries,
                                     const std::filesystem::path& file) {
  int err = 0;
  zip_t* za = zip_open(file.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) return {};
  for (const TTestEntry& e : entries) {
    zip_int64_t idx;
    if (!e.name.empty() && e.name.back() == '/') {
      idx = zip_dir_add(za, e.name.c_str(), ZIP_FL_ENC_RAW);
    } else {
      zip_source_t* src = zip_source_buffer(za, e.data.data(), e.data.size(), 0);
      idx = zip_file_add(za, e.name.c_str(), src, ZIP_FL_ENC_RAW);
      if (idx >= 0 && e.store) zip_set_file_compression(za, idx, ZIP_CM_STORE, 0);
    }
    if (idx < 0) {
      zip_discard(za);
      return {};
    }
    if (e.mode) zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX, e.mode << 16);
    if (e.mtime) zip_file_set_mtime(za, idx, e.mtime, 0);
  }
  if (zip_close(za) != 0) return {};
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces every occurrence of a marker in the archive's bytes (names stand
// in the local header and in the directory, both must change).
inline int Patch(std::vector<uint8_t>& bytes, const std::string& from, const std::string& to) {
  int n = 0;
  for (size_t i = 0; i + from.size() <= bytes.size(); ++i) {
    if (std::equal(from.begin(), from.end(), bytes.begin() + i)) {
      std::copy(to.begin(), to.end(), bytes.begin() + i);
      ++n;
    }
  }
  return n;
}

inline time_t LocalTime(int year, int month, int day, int hour, int minute) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_isdst = -1;
  return mktime(&t);
}

// A fresh folder under the system's temporary folder, removed at the end.
class TTempFolder {
 public:
  TTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "installer-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TTempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& Path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Every path under a folder, relative to it, sorted: what an operation left.
inline std::vector<std::string> Listing(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
    names.push_back(e.path().lexically_relative(folder).string() + (e.is_directory() && !e.is_symlink() ? "/" : ""));
  std::sort(names.begin(), names.end());
  return names;
}

inline std::string ReadText(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream(file, std::ios::binary) << text;
}

// Sets the size an entry declares for its data, in the directory and in its
// local header alike, as a damaged or forged archive would.
inline bool SetDeclaredSize(std::vector<uint8_t>& bytes, const std::string& name, uint32_t size) {
  auto get16 = [&](size_t p) { return static_cast<uint32_t>(bytes[p] | (bytes[p + 1] << 8)); };
  auto get32 = [&](size_t p) { return get16(p) | (get16(p + 2) << 16); };
  auto put32 = [&](size_t p, uint32_t v) {
    for (int k = 0; k < 4; ++k) bytes[p + k] = static_cast<uint8_t>(v >> (8 * k));
  };
  for (size_t p = 0; p + 46 <= bytes.size(); ++p) {
    if (get32(p) != 0x02014b50u || get16(p + 28) != name.size() ||
        !std::equal(name.begin(), name.end(), bytes.begin() + static_cast<long>(p + 46)))
      continue;
    put32(p + 24, size);
    put32(get32(p + 42) + 22, size);
    return true;
  }
  return false;
}
