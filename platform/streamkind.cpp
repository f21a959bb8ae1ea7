/*
 * Sorts a path into a stream kind by the mode stat reports after following links; only a character
 * device is opened, briefly, so that isatty can tell a terminal from another device.
 */
#include "platform/streamkind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

SysStreamKind SysStreamKindOf(std::string_view path) {
  const std::string name(path);
  struct stat st {};
  // A missing name, a dangling link or one that stat cannot reach is kNone.
  if (stat(name.c_str(), &st) != 0) return SysStreamKind::kNone;
  if (S_ISREG(st.st_mode)) return SysStreamKind::kFile;
  if (S_ISDIR(st.st_mode)) return SysStreamKind::kFolder;
  if (S_ISFIFO(st.st_mode)) return SysStreamKind::kFifo;
  if (S_ISSOCK(st.st_mode)) return SysStreamKind::kSocket;
  if (!S_ISCHR(st.st_mode)) return SysStreamKind::kDevice;
  // Opened without waiting and without becoming the controlling terminal.
  const int fd = open(name.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  const bool terminal = fd >= 0 && isatty(fd) == 1;
  if (fd >= 0) close(fd);
  return terminal ? SysStreamKind::kTerminal : SysStreamKind::kDevice;
}
