/*
 * Holds two tables that are searched front to back. One pairs Windows error numbers with their
 * English texts, and the other maps errno values onto those numbers. SystemMessage looks a number
 * up in the first table, and WindowsErrorFromErrno looks an errno value up in the second. Every
 * number the second table or its fallback yields has a row in the first, so each result can be
 * given a text.
 */
#include "platform/syserror.h"

#include <cerrno>

namespace {

// The text views a string literal, so the view that is returned stays valid for the whole run.
struct SystemMessageRow {
  uint32_t number;
  std::string_view text;
};

// ORDER ERRORS: the numbers of syserror.h. Never add 100 or 101 (see there).
constexpr SystemMessageRow kSystemMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {kErrorFileNotFound, "The system cannot find the file specified."},
    {kErrorPathNotFound, "The system cannot find the path specified."},
    {kErrorTooManyOpenFiles, "The system cannot open the file."},
    {kErrorAccessDenied, "Access is denied."},
    {kErrorInvalidHandle, "The handle is invalid."},
    {kErrorNotEnoughMemory, "Not enough memory resources are available to process this command."},
    {kErrorNotSameDevice, "The system cannot move the file to a different disk drive."},
    {kErrorNoMoreFiles, "There are no more files."},
    {kErrorWriteProtect, "The media is write protected."},
    {kErrorGenFailure, "A device attached to the system is not functioning."},
    {kErrorSharingViolation,
     "The process cannot access the file because it is being used by another process."},
    {kErrorFileExists, "The file exists."},
    {kErrorInvalidParameter, "The parameter is incorrect."},
    {kErrorBrokenPipe, "The pipe has been ended."},
    {kErrorDiskFull, "There is not enough space on the disk."},
    {kErrorInvalidName, "The filename, directory name, or volume label syntax is incorrect."},
    {kErrorNegativeSeek,
     "An attempt was made to move the file pointer before the beginning of the file."},
    {kErrorSeekOnDevice, "The file pointer cannot be set on the specified device or file."},
    {kErrorDirNotEmpty, "The directory is not empty."},
    {kErrorBusy, "The requested resource is in use."},
    {kErrorAlreadyExists, "Cannot create a file when that file already exists."},
    {kErrorFilenameTooLong, "The filename or extension is too long."},
    {kErrorFileTooLarge, "The file size exceeds the limit allowed and cannot be saved."},
    {kErrorDirectory, "The directory name is invalid."},
    {kErrorOperationAborted,
     "The I/O operation has been aborted because of either a thread exit or an application "
     "request."},
    {kErrorIoDevice, "The request could not be performed because of an I/O device error."},
    {kErrorCantResolveFilename, "The name of the file cannot be resolved by the system."},
};

// Several errno values may share one number: EACCES, EPERM and EISDIR all give kErrorAccessDenied.
struct ErrnoRow {
  int err;
  uint32_t number;
};

// The first matching row wins, so a duplicate errno row further down would never be reached.
constexpr ErrnoRow kErrnoMap[] = {
    {ENOENT, kErrorFileNotFound},
    {ENOTDIR, kErrorPathNotFound},
    {EACCES, kErrorAccessDenied},
    {EPERM, kErrorAccessDenied},
    {EISDIR, kErrorAccessDenied},
    {EEXIST, kErrorFileExists},
    {EMFILE, kErrorTooManyOpenFiles},
    {ENFILE, kErrorTooManyOpenFiles},
    {EBADF, kErrorInvalidHandle},
    {ENOMEM, kErrorNotEnoughMemory},
    {EXDEV, kErrorNotSameDevice},
    {EROFS, kErrorWriteProtect},
    {ETXTBSY, kErrorSharingViolation},
    {EINVAL, kErrorInvalidParameter},
    {EPIPE, kErrorBrokenPipe},
    {ENOSPC, kErrorDiskFull},
    {EDQUOT, kErrorDiskFull},
    {ESPIPE, kErrorSeekOnDevice},
    {ENOTEMPTY, kErrorDirNotEmpty},
    {EBUSY, kErrorBusy},
    {ENAMETOOLONG, kErrorFilenameTooLong},
    {EFBIG, kErrorFileTooLarge},
    {EIO, kErrorIoDevice},
    {EINTR, kErrorOperationAborted},
    {ELOOP, kErrorCantResolveFilename},
    {EILSEQ, kErrorInvalidName},
};

}  // namespace

// A number without a row, such as 100, 101 or 7, gives an empty view.
std::string_view SystemMessage(uint32_t number) {
  for (const auto& row : kSystemMessages)
    if (row.number == number) return row.text;
  return {};
}

// Zero is success before any search. An unlisted errno such as ENOEXEC becomes kErrorGenFailure
// (31), which still has a text.
uint32_t WindowsErrorFromErrno(int err) {
  if (err == 0) return kErrorSuccess;
  for (const auto& row : kErrnoMap)
    if (row.err == err) return row.number;
  return kErrorGenFailure;
}
