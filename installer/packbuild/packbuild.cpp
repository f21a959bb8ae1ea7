// Assembles the package from the built program folder: every listed file or
// folder (paths relative to the folder) goes into a zip archive, each folder
// entry before the entries it holds, each with its permission bits and date.
// Links in the build tree are followed: the package holds plain files only.
// An ITEM written NAME=SOURCE is the file SOURCE, from outside the program
// folder, packed under NAME.
// With --depfile, every file and folder read is listed there (make syntax),
// so the build assembles the package again whenever one of them changes.
//
//   packbuild [--depfile DEPFILE] PACKAGE.zip PROGRAM-FOLDER ITEM|NAME=SOURCE...
#include <sys/stat.h>
#include <zip.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct TItem {
  std::string name;  // in the archive; a folder ends with "/"
  fs::path source;
};

void AddFolderChain(const std::string& name, std::set<std::string>& seen, std::vector<TItem>& out,
                    const fs::path& root) {
  for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1)) {
    std::string folder = name.substr(0, slash + 1);
    if (seen.insert(folder).second) out.push_back({folder, root / folder});
  }
}

// A folder's files and folders, folders before the files they hold, in name order.
void Collect(const fs::path& root, const std::string& name, std::set<std::string>& seen,
             std::vector<TItem>& out) {
  fs::path source = root / name;
  if (!fs::is_directory(source)) {
    AddFolderChain(name, seen, out, root);
    if (seen.insert(name).second) out.push_back({name, source});
    return;
  }
  std::string folder = name.empty() || name.back() == '/' ? name : name + "/";
  AddFolderChain(folder, seen, out, root);
  std::vector<std::string> children;
  for (const auto& e : fs::directory_iterator(source)) children.push_back(e.path().filename().string());
  std::sort(children.begin(), children.end());
  for (const auto& child : children) Collect(root, folder + child, seen, out);
}

// Every file entry is marked as deflated at maximum compression in its flag
// word (both headers): the installer's copy tells file entries by it.
bool MarkFileEntries(const std::string& file) {
  std::fstream io(file, std::ios::in | std::ios::out | std::ios::binary);
  std::vector<char> b((std::istreambuf_iterator<char>(io)), std::istreambuf_iterator<char>());
  auto get16 = [&](size_t p) { return static_cast<unsigned>(static_cast<uint8_t>(b[p]) | (static_cast<uint8_t>(b[p + 1]) << 8)); };
  auto get32 = [&](size_t p) { return get16(p) | (get16(p + 2) << 16); };
  if (b.size() < 22) return false;
  size_t end = b.size() - 22;
  while (end > 0 && get32(end) != 0x06054b50u) --end;
  if (get32(end) != 0x06054b50u) return false;
  size_t count = get16(end + 10), pos = get32(end + 16);
  for (size_t i = 0; i < count; ++i) {
    if (pos + 46 > b.size() || get32(pos) != 0x02014b50u) return false;
    size_t nameLen = get16(pos + 28);
    bool folder = nameLen > 0 && b[pos + 46 + nameLen - 1] == '/';
    size_t local = get32(pos + 42);
    if (!folder && get16(pos + 10) == 8) {
      b[pos + 8] = static_cast<char>(b[pos + 8] | 2);
      b[local + 6] = static_cast<char>(b[local + 6] | 2);
    }
    pos += 46 + nameLen + get16(pos + 30) + get16(pos + 32);
  }
  io.seekp(0);
  io.write(b.data(), static_cast<std::streamsize>(b.size()));
  return static_cast<bool>(io);
}

// A path as a make rule spells it: blanks, "#" and "$" escaped.
std::string MakeEscaped(const std::string& path) {
  std::string out;
  for (char c : path) {
    if (c == ' ' || c == '#') out += '\\';
    if (c == '$') out += '$';
    out += c;
  }
  return out;
}

bool WriteDepfile(const std::string& depfile, const std::string& target, const std::vector<TItem>& items) {
  const std::string temp = depfile + ".tmp";
  {
    std::ofstream dep(temp, std::ios::binary | std::ios::trunc);
    dep << MakeEscaped(target) << ":";
    for (const TItem& item : items) dep << " \\\n  " << MakeEscaped(item.source.string());
    dep << "\n";
    if (!dep.flush()) return false;
  }
  return std::rename(temp.c_str(), depfile.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string depfile;
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--depfile") == 0) {
    depfile = argv[2];
    first = 3;
  }
  if (argc - first < 3) {
    std::fprintf(stderr, "usage: packbuild [--depfile DEPFILE] PACKAGE.zip PROGRAM-FOLDER ITEM|NAME=SOURCE...\n");
    return 2;
  }
  const std::string out = argv[first];
  const fs::path root = argv[first + 1];
  std::vector<TItem> items;
  std::set<std::string> seen;
  for (int i = first + 2; i < argc; ++i) {
    const std::string item = argv[i];
    if (const size_t equals = item.find('='); equals != std::string::npos) {
      const std::string name = item.substr(0, equals);
      const fs::path source = item.substr(equals + 1);
      if (!fs::is_regular_file(source)) {
        std::fprintf(stderr, "packbuild: %s is not a file\n", source.c_str());
        return 1;
      }
      AddFolderChain(name, seen, items, root);
      if (seen.insert(name).second) items.push_back({name, source});
      continue;
    }
    if (!fs::exists(root / item)) {
      std::fprintf(stderr, "packbuild: %s is missing from %s\n", item.c_str(), root.c_str());
      return 1;
    }
    Collect(root, item, seen, items);
  }
  const std::string temp = out + ".tmp";
  int err = 0;
  zip_t* za = zip_open(temp.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    std::fprintf(stderr, "packbuild: cannot create %s\n", temp.c_str());
    return 1;
  }
  for (const TItem& item : items) {
    struct stat st;
    if (stat(item.source.c_str(), &st) != 0) {
      std::fprintf(stderr, "packbuild: cannot read %s\n", item.source.c_str());
      zip_discard(za);
      return 1;
    }
    zip_int64_t idx;
    if (item.name.back() == '/') {
      idx = zip_dir_add(za, item.name.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
      zip_source_t* src = zip_source_file(za, item.source.c_str(), 0, -1);
      idx = src ? zip_file_add(za, item.name.c_str(), src, ZIP_FL_ENC_UTF_8) : -1;
      if (idx >= 0) zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 9);
    }
    if (idx < 0 ||
        zip_file_set_external_attributes(za, idx, 0, ZIP_OPSYS_UNIX,
                                         static_cast<uint32_t>(st.st_mode & ~06000) << 16) != 0 ||
        zip_file_set_mtime(za, idx, st.st_mtime, 0) != 0) {
      std::fprintf(stderr, "packbuild: %s: %s\n", item.name.c_str(), zip_strerror(za));
      zip_discard(za);
      return 1;
    }
  }
  if (zip_close(za) != 0) {
    std::fprintf(stderr, "packbuild: cannot write %s: %s\n", out.c_str(), zip_strerror(za));
    zip_discard(za);
    std::remove(temp.c_str());
    return 1;
  }
  if (!MarkFileEntries(temp) || std::rename(temp.c_str(), out.c_str()) != 0) {
    std::fprintf(stderr, "packbuild: cannot write %s\n", out.c_str());
    std::remove(temp.c_str());
    return 1;
  }
  if (!depfile.empty() && !WriteDepfile(depfile, out, items)) {
    std::fprintf(stderr, "packbuild: cannot write %s\n", depfile.c_str());
    return 1;
  }
  return 0;
}
