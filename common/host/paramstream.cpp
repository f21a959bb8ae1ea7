#include "common/host/paramstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "common/host/shortstring.h"
#include "platform/codepage.h"

namespace {

constexpr std::string_view kParamMarker = ":param";
constexpr std::string_view kLineEnd = "\r\n";

}  // namespace

std::string ParamStreamName(std::string_view documentPath, std::string_view fieldName) {
  std::string whole(documentPath);
  whole += kParamMarker;
  const size_t fixedPart = whole.size();
  whole += fieldName;
  std::string name = CutShort(whole, kMaxShortString);
  if (documentPath.empty() || name.size() < fixedPart) return {};
  return name;
}

bool WriteParamStream(const std::string& streamName, const std::vector<std::string>& lines) {
  if (streamName.empty()) return false;
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += kLineEnd;
  }
  // Through a link, the file the link leads to is replaced.
  std::string target = streamName;
  char resolved[PATH_MAX];
  if (::realpath(streamName.c_str(), resolved) != nullptr) target = resolved;
  // A new file gets the mode a plain create would give it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  mode_t mode = 0666 & ~mask;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return false;
    mode = st.st_mode & 07777;
  }
  // The text goes to a fresh file beside the stream, renamed over it once
  // whole: a failed write never leaves a cut configuration behind.
  const size_t slash = target.rfind('/');
  std::string temp = (slash == std::string::npos ? std::string() : target.substr(0, slash + 1)) + ".param-XXXXXX";
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::fchmod(fd, mode) == 0;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      ok = false;
    }
  }
  if (ok && ::fsync(fd) != 0) ok = false;
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), target.c_str()) != 0) ok = false;
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

std::optional<std::string> ReadParamStreamText(const std::string& streamName) {
  if (streamName.empty()) return std::nullopt;
  std::ifstream in(streamName, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return text;
}

std::vector<std::string> ParamStreamLines(std::string_view text, size_t count) {
  std::vector<std::string> lines;
  size_t pos = 0;
  while (lines.size() < count) {
    if (pos >= text.size()) {
      lines.emplace_back();
      continue;
    }
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string_view::npos) end = text.size();
    lines.push_back(CutShort(text.substr(pos, end - pos), kMaxShortString));
    pos = end;
    // CR LF, LF or CR ends a line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;
  }
  return lines;
}
