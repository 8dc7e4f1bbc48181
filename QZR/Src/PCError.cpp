#include "PCError.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "PCErrorNumber.h"

namespace {

thread_local int t_number = 0;
thread_local int t_native = 0;

int Translate(int error) {
    switch (error) {
        case EPERM:
        case EACCES:
            return PCErrorNumber::ERROR_ACCESS;
        case ENOENT:
            return PCErrorNumber::ERROR_NO_ENTRY;
        case EINTR:
            return PCErrorNumber::ERROR_INTERRUPTED;
        case EIO:
            return PCErrorNumber::ERROR_IO;
        case ENXIO:
        case EXDEV:
        case ENODEV:
        case ENOTTY:
            return PCErrorNumber::ERROR_NODEVICE;
        case EBADF:
            return PCErrorNumber::ERROR_INVALID;
        case EAGAIN:
            return PCErrorNumber::ERROR_AGAIN;
        case ENOMEM:
        case ERANGE:
        case ENOBUFS:
            return PCErrorNumber::ERROR_NO_MEM;
        case EFAULT:
        case EADDRNOTAVAIL:
            return PCErrorNumber::ERROR_FAULT;
        case EBUSY:
        case ETXTBSY:
        case EDEADLK:
            return PCErrorNumber::ERROR_IN_USE;
        case EEXIST:
        case ENOTEMPTY:
            return PCErrorNumber::ERROR_EXIST;
        case ENOTDIR:
        case EISDIR:
        case ELOOP:
            return PCErrorNumber::ERROR_EXIST_INVALID;
        case EINVAL:
        case ENOSYS:
        case ENOTSOCK:
            return PCErrorNumber::ERROR_INVALID_ARG;
        case ENFILE:
        case EMFILE:
            return PCErrorNumber::ERROR_MAXFILEOPEN;
        case ENOSPC:
            return PCErrorNumber::ERROR_NO_SPACE;
        case ESPIPE:
        case EPIPE:
            return PCErrorNumber::ERROR_PIPE;
        case EROFS:
            return PCErrorNumber::ERROR_READONLYFS;
        case EMLINK:
            return PCErrorNumber::ERROR_MAXLINK;
        case ENAMETOOLONG:
        case EOVERFLOW:
        case EMSGSIZE:
            return PCErrorNumber::ERROR_OVERFLOW;
        case EPROTO:
        case ENOPROTOOPT:
        case EPROTONOSUPPORT:
        case ESOCKTNOSUPPORT:
        case EOPNOTSUPP:
        case EAFNOSUPPORT:
            return PCErrorNumber::ERROR_UNSUPPORTED;
        case EDESTADDRREQ:
            return PCErrorNumber::ERROR_DEST_ADDR_REQ;
        case EADDRINUSE:
            return PCErrorNumber::ERROR_ADDR_IN_USE;
        case ENETUNREACH:
            return PCErrorNumber::ERROR_NETWORK_UNREACH;
        case ECONNABORTED:
            return PCErrorNumber::ERROR_CONNECT_ABORT;
        case ECONNRESET:
            return PCErrorNumber::ERROR_CONN_RESET;
        case EISCONN:
            return PCErrorNumber::ERROR_IS_CONNECT;
        case ENOTCONN:
            return PCErrorNumber::ERROR_NOT_CONNECT;
        case ETIMEDOUT:
            return PCErrorNumber::ERROR_TIMEDOUT;
        case ECONNREFUSED:
            return PCErrorNumber::ERROR_CONNECT_REFUSE;
        case EALREADY:
            return PCErrorNumber::ERROR_CONNECT_ALREADY;
        case EINPROGRESS:
            return PCErrorNumber::ERROR_IN_PROGRESS;
        default:
            return PCErrorNumber::ERROR_ETC;
    }
}

// What snprintf wrote of a text it reported as length.
int Written(int length, unsigned int size) {
    if (length < 0 || size == 0) return 0;
    return static_cast<unsigned int>(length) < size ? length : static_cast<int>(size - 1);
}

}  // namespace

int PCError::Set(int number, int native) {
    t_number = number;
    if (number == PCErrorNumber::ERROR_ETC) t_native = native;
    return number;
}

int PCError::Num() {
    return t_number;
}

int PCError::NativeError() {
    return t_number == PCErrorNumber::ERROR_ETC ? t_native : 0;
}

int PCError::ErrorHandling() {
    const int error = errno;
    Set(Translate(error), error);
    return PCErrorNumber::ERROR_ETC;
}

int PCError::H_ErrorHandling(int type, int err) {
    switch (type) {
        case 0:
            return 1;
        case 1:
            Set(PCErrorNumber::ERROR_HOST_NOT_FOUND, 0);
            return PCErrorNumber::ERROR_ETC;
        case 2:
            Set(PCErrorNumber::ERROR_AGAIN, 0);
            return PCErrorNumber::ERROR_ETC;
        case 3:
            Set(PCErrorNumber::ERROR_NO_RECOVERY, 0);
            return PCErrorNumber::ERROR_ETC;
        case 4:
            Set(PCErrorNumber::ERROR_NO_ADDRESS, 0);
            return PCErrorNumber::ERROR_ETC;
        case -1:
            if (err != ERANGE) return 0;
            Set(PCErrorNumber::ERROR_OVERFLOW, 0);
            return PCErrorNumber::ERROR_ETC;
        default:
            return type + 1;
    }
}

int PCError::StrError(char* buffer, unsigned int size, int number) {
    if (number == -1) {
        std::snprintf(buffer, size, "INVALID_ERROR_CODE Not supported error code\n");
        return -1;
    }
    if (number == PCErrorNumber::ERROR_ETC) {
        const int native = NativeError();
        return Written(std::snprintf(buffer, size, "[SystemCall ERROR] errno = %d : %s\n", native,
                                     std::strerror(native)),
                       size);
    }
    char text[256];
    const int group = PCErrorNumber::Seterrstr(number, text, sizeof text);
    if (group < 0) return -1;
    static const char* const kForms[] = {"[SystemCall ERROR] %s\n", "[QZR ERROR] %s\n",
                                         "[ZQBinder ERROR] %s\n"};
    return Written(std::snprintf(buffer, size, kForms[group], text), size);
}
