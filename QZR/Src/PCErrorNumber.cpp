#include "PCErrorNumber.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "QZRMain.h"

// Out-of-class definitions: the constants are symbols of the library.
const int PCErrorNumber::ERROR_ETC;
const int PCErrorNumber::ERROR_UNKNOWN;
const int PCErrorNumber::ERROR_ADDR_IN_USE;
const int PCErrorNumber::ERROR_CONN_RESET;
const int PCErrorNumber::ERROR_IN_PROGRESS;
const int PCErrorNumber::ERROR_AGAIN;
const int PCErrorNumber::ERROR_WOULD_BLOCK;
const int PCErrorNumber::ERROR_DEST_ADDR_REQ;
const int PCErrorNumber::ERROR_IS_CONNECT;
const int PCErrorNumber::ERROR_NOT_CONNECT;
const int PCErrorNumber::ERROR_CONNECT_REFUSE;
const int PCErrorNumber::ERROR_CONNECT_ALREADY;
const int PCErrorNumber::ERROR_NETWORK_UNREACH;
const int PCErrorNumber::ERROR_TIMEDOUT;
const int PCErrorNumber::ERROR_CONNECT_ABORT;
const int PCErrorNumber::ERROR_IN_USE;
const int PCErrorNumber::ERROR_INTERRUPTED;
const int PCErrorNumber::ERROR_INVALID;
const int PCErrorNumber::ERROR_INVALID_ARG;
const int PCErrorNumber::ERROR_NO_ENTRY;
const int PCErrorNumber::ERROR_NO_MEM;
const int PCErrorNumber::ERROR_UNSUPPORTED;
const int PCErrorNumber::ERROR_ACCESS;
const int PCErrorNumber::ERROR_EXIST;
const int PCErrorNumber::ERROR_EXIST_INVALID;
const int PCErrorNumber::ERROR_FAULT;
const int PCErrorNumber::ERROR_NO_SPACE;
const int PCErrorNumber::ERROR_OVERFLOW;
const int PCErrorNumber::ERROR_READONLYFS;
const int PCErrorNumber::ERROR_NODEVICE;
const int PCErrorNumber::ERROR_MAXFILEOPEN;
const int PCErrorNumber::ERROR_IO;
const int PCErrorNumber::ERROR_MAXLINK;
const int PCErrorNumber::ERROR_PIPE;
const int PCErrorNumber::ERROR_NOMORE_FILES;
const int PCErrorNumber::ERROR_INVALID_FORMAT;
const int PCErrorNumber::ERROR_UNKNOWN_FORMAT;
const int PCErrorNumber::ERROR_INITIALIZED_BEFORE;
const int PCErrorNumber::ERROR_UNINITIALIZED;
const int PCErrorNumber::ERROR_NORMAL_QUEUE_FULL;
const int PCErrorNumber::ERROR_PRIORITY_QUEUE_FULL;
const int PCErrorNumber::ERROR_HOST_NOT_FOUND;
const int PCErrorNumber::ERROR_NO_ADDRESS;
const int PCErrorNumber::ERROR_NO_RECOVERY;
const int PCErrorNumber::NETWORK_ERROR;
const int PCErrorNumber::UNKNOWN_ERROR;
const int PCErrorNumber::NO_MEMORY;
const int PCErrorNumber::INVALID_OPERATION;
const int PCErrorNumber::BAD_VALUE;
const int PCErrorNumber::BAD_TYPE;
const int PCErrorNumber::NAME_NOT_FOUND;
const int PCErrorNumber::PERMISSION_DENIED;
const int PCErrorNumber::NO_INIT;
const int PCErrorNumber::ALREADY_EXISTS;
const int PCErrorNumber::DEAD_OBJECT;
const int PCErrorNumber::FAILED_TRANSACTION;
const int PCErrorNumber::TOVRIN_BROKE_IT;
const int PCErrorNumber::BAD_INDEX;
const int PCErrorNumber::NOT_ENOUGH_DATA;
const int PCErrorNumber::WOULD_BLOCK;
const int PCErrorNumber::TIMED_OUT;
const int PCErrorNumber::UNKNOWN_TRANSACTION;
const int PCErrorNumber::KEY_INIT_ERROR;
const int PCErrorNumber::KEY_SIZE_ERROR;
const int PCErrorNumber::BLOCK_SIZE_ERROR;
const int PCErrorNumber::PADDING_VALUE_ERROR;
const int PCErrorNumber::PADDING_CHECK_ERROR;
const int PCErrorNumber::ENCRYPTION_ERROR;
const int PCErrorNumber::DECRYPTION_ERROR;
const int PCErrorNumber::CRYPTOGRAPHY_NOT_INITIALIZED;
const int PCErrorNumber::NO_MULTI_PROCESS;
const int PCErrorNumber::FAILED_TRANSACTION_NO_MEM;

namespace {

struct ErrorRow {
    int number;
    const char* text;
};

// Errno 11 has two rows; the first one wins.
const ErrorRow kSystemRows[] = {
    {98, "Address already in use"},
    {104, "Connection reset by peer"},
    {115, "Operation now in progress"},
    {11, "Operation would block"},
    {89, "No peer address is set"},
    {106, "Socket was connected already"},
    {107, "Socket was not connected"},
    {111, "Remote host refused to allow network connection"},
    {114, "Previous connection attempt has not yet been completed"},
    {101, "Network is unreachable"},
    {110, "Timeout  while attempting connection"},
    {103, "A connection has been aborted"},
    {11, "Try again (resource temporarily unavailable)"},
    {16, "Resource in use"},
    {4, "Interrupted by a signal, etc."},
    {9, "Invalid handle/descripter/instance"},
    {22, "Invalid argument"},
    {2, "No entry found (no such file or directory)"},
    {12, "No memory"},
    {95, "Not supported"},
    {13, "Access denied"},
    {17, "Already exists"},
    {21, "Invalid object is already exists"},
    {14, "Bad address"},
    {28, "No space left on device"},
    {36, "File name is too long"},
    {30, "Read Only File System"},
    {19, "No corresponding device exists"},
    {24, "Maximum number of files open"},
    {5, "I/O error occured"},
    {31, "Path already has maximum number of links to it"},
    {32, "Pipe or socket reading end closed"},
    {18, "No more matching files can be found"},
};

const ErrorRow kLibraryRows[] = {
    {10000, "Bad format"},
    {10001, "Unknown format"},
    {20000, "Already initialized"},
    {20001, "Not initialized"},
    {30001, "Normal Event Queue Full error"},
    {30002, "Priority Event Queue Full  error"},
    {30003, "The specified host is unknown"},
    {30004, "No Address , Look for MX record"},
    {30005, "A non-recoverable name server error occurred"},
    {0, "No error"},
};

const ErrorRow kIpcRows[] = {
    {10000001, "Network Error has occured"},
    {10000002, "Unknown Error"},
    {10000003, "Not Enough Memory"},
    {10000004, "Invalid Binder Operation"},
    {10000005, "Invalid or Bad Value"},
    {10000006, "Invalid or Bad Type"},
    {10000007, "Service name not found"},
    {10000008, "Permission is Denied"},
    {10000009, "NOT Initialized"},
    {10000010, "Service already exist"},
    {10000011, "Dead Binder Object"},
    {10000012, "Binder Transaction Failed"},
    {10000013, "Tovrin Broke It"},
    {10000014, "Bad or Unintialized Index "},
    {10000015, "Incomplete Data"},
    {10000016, "Operation Would Block"},
    {10000017, "Time Out has occured"},
    {10000018, "Unknown Transaction"},
    {10000019, "Cryptography Error! Key is not intialized"},
    {10000020, "Cryptography Error!Invalid key Size"},
    {10000021, "Cryptography Error!Invalid Block Size"},
    {10000022, "Cryptography Error!Padding Value Error"},
    {10000023, "Cryptography Error!Padding Check Error"},
    {10000024, "Cryptography Error!Encryption Error"},
    {10000025, "Cryptography Error!Decryption Error"},
    {10000026, "Cryptography Error!Cryptography module not initialized"},
    {10000027, "MultiProcess Operation on Single Process Mode"},
    {10000028, "Tranaction is failed because driver memory is full"},
};

template <unsigned N>
const char* FindText(const ErrorRow (&rows)[N], int number) {
    for (const ErrorRow& row : rows)
        if (row.number == number) return row.text;
    return nullptr;
}

thread_local int t_threadId = -1;

}  // namespace

int PCErrorNumber::Seterrstr(int number, char* buffer, unsigned int size) {
    const char* text;
    int group;
    if ((text = FindText(kSystemRows, number)))
        group = 0;
    else if ((text = FindText(kLibraryRows, number)))
        group = 1;
    else if ((text = FindText(kIpcRows, number)))
        group = 2;
    else if (number >= 1 && number <= 131) {
        std::snprintf(buffer, size, "errno =  %d : %s\n", number, std::strerror(number));
        return 0;
    } else
        return -1;
    std::snprintf(buffer, size, "errno = %d : %s", number, text);
    return group;
}

const char* PCErrorNumber::GetProcessName() {
    return gArgc >= 1 && gArgv && gArgv[0] ? gArgv[0] : "No Name";
}

const char* PCErrorNumber::GetBaseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

int PCErrorNumber::GetThreadID() {
    if (t_threadId == -1) t_threadId = static_cast<int>(gettid());
    return t_threadId;
}
