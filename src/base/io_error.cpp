/*
 * Turns OS error numbers into the names and texts used in error reports. last_os_error captures
 * errno, kind_name maps a code to a kind name, and debug_form and display_form both combine the
 * code with the C library's message from os_message, debug_form also with the kind name.
 */
#include "base/io_error.hpp"

#include <cerrno>
#include <cstring>

namespace halvorn::base {

// errno has to be read right after the failing call, before any other call can overwrite it.
IoError last_os_error() { return IoError{errno}; }

std::string_view kind_name(int code) {
    switch (code) {
    case ENOENT: return "NotFound";
    // EPERM and EACCES both fall through to the same kind.
    case EPERM:
    case EACCES: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOTEMPTY: return "DirectoryNotEmpty";
    case EROFS: return "ReadOnlyFilesystem";
    case ESTALE: return "StaleNetworkFileHandle";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case ENOSPC: return "StorageFull";
    case ESPIPE: return "NotSeekable";
    case EDQUOT: return "FilesystemQuotaExceeded";
    case EFBIG: return "FileTooLarge";
    case EBUSY: return "ResourceBusy";
    case ETXTBSY: return "ExecutableFileBusy";
    case EDEADLK: return "Deadlock";
    case EXDEV: return "CrossesDevices";
    case EMLINK: return "TooManyLinks";
    case ENAMETOOLONG: return "InvalidFilename";
    case E2BIG: return "ArgumentListTooLong";
    case EINTR: return "Interrupted";
    case ENOSYS: return "Unsupported";
    case ENOMEM: return "OutOfMemory";
    // Any code not listed, 0 included, ends up here.
    default: return "Uncategorized";
    }
}

static std::string os_message(int code) {
    char buf[256];
    // GNU strerror_r returns the message pointer, which may or may not be buf.
    return std::string(strerror_r(code, buf, sizeof buf));
}

std::string debug_form(const IoError& error) {
    std::string out = "Os { code: ";
    out += std::to_string(error.code);
    out += ", kind: ";
    out += kind_name(error.code);
    out += ", message: \"";
    out += os_message(error.code);
    out += "\" }";
    return out;
}

// The C library's message, then the number: ENOENT (2) gives "No such file or directory (os error
// 2)".
std::string display_form(const IoError& error) {
    return os_message(error.code) + " (os error " + std::to_string(error.code) + ")";
}

}  // namespace halvorn::base
