// Everything in a data file's place that is not one to read: a FIFO without
// a writer (also behind a symbolic link), a folder, a socket, a device that
// never ends, and a file beyond the data limit (sparse, so it costs no disk).
// Each with the text the data-file rule gives for it.
#pragma once

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/fileapi.h"

struct TNonRegularFile {
  std::string kind;
  std::string path;
  std::string complaint;  // SysDataFileErrorText of the refusal
};

// Made in `folder`, which the caller removes; empty (with the test failed by
// the caller's check) when one of them could not be made.
inline std::vector<TNonRegularFile> MakeNonRegularFiles(const std::string& folder) {
  namespace fs = std::filesystem;
  const std::string fifo = folder + "/fifo.qv3", link = folder + "/link.qv3", dir = folder + "/folder.qv3",
                    sock = folder + "/socket.qv3", large = folder + "/large.qv3";
  if (mkfifo(fifo.c_str(), 0600) != 0 || symlink(fifo.c_str(), link.c_str()) != 0) return {};
  std::error_code ec;
  if (!fs::create_directory(dir, ec)) return {};
  const int s = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (s < 0 || sock.size() >= sizeof address.sun_path) return {};
  sock.copy(address.sun_path, sock.size());
  const bool bound = bind(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  close(s);
  if (!bound) return {};
  if (!std::ofstream(large)) return {};
  fs::resize_file(large, kMaxDataFileSize + 1, ec);
  if (ec) return {};
  const std::string notRegular = SysDataFileErrorText(EINVAL);
  return {{"FIFO", fifo, notRegular},
          {"link to a FIFO", link, notRegular},
          {"folder", dir, SysDataFileErrorText(EISDIR)},
          {"socket", sock, notRegular},
          {"device", "/dev/zero", notRegular},
          {"file beyond the limit", large, SysDataFileErrorText(EFBIG)}};
}
