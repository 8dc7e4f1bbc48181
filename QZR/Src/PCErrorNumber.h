#ifndef QZR_PCERRORNUMBER_H
#define QZR_PCERRORNUMBER_H

// The library's error numbers with their texts. The constants are exported:
// programs built apart from the library read them by name.
class PCErrorNumber {
public:
    // A system call failed; the thread's native error holds its errno.
    static const int ERROR_ETC = 30000;
    static const int ERROR_UNKNOWN = 30000;

    // Group 0: system errors.
    static const int ERROR_ADDR_IN_USE = 98;
    static const int ERROR_CONN_RESET = 104;
    static const int ERROR_IN_PROGRESS = 115;
    static const int ERROR_AGAIN = 11;
    static const int ERROR_WOULD_BLOCK = 11;
    static const int ERROR_DEST_ADDR_REQ = 89;
    static const int ERROR_IS_CONNECT = 106;
    static const int ERROR_NOT_CONNECT = 107;
    static const int ERROR_CONNECT_REFUSE = 111;
    static const int ERROR_CONNECT_ALREADY = 114;
    static const int ERROR_NETWORK_UNREACH = 101;
    static const int ERROR_TIMEDOUT = 110;
    static const int ERROR_CONNECT_ABORT = 103;
    static const int ERROR_IN_USE = 16;
    static const int ERROR_INTERRUPTED = 4;
    static const int ERROR_INVALID = 9;
    static const int ERROR_INVALID_ARG = 22;
    static const int ERROR_NO_ENTRY = 2;
    static const int ERROR_NO_MEM = 12;
    static const int ERROR_UNSUPPORTED = 95;
    static const int ERROR_ACCESS = 13;
    static const int ERROR_EXIST = 17;
    static const int ERROR_EXIST_INVALID = 21;
    static const int ERROR_FAULT = 14;
    static const int ERROR_NO_SPACE = 28;
    static const int ERROR_OVERFLOW = 36;
    static const int ERROR_READONLYFS = 30;
    static const int ERROR_NODEVICE = 19;
    static const int ERROR_MAXFILEOPEN = 24;
    static const int ERROR_IO = 5;
    static const int ERROR_MAXLINK = 31;
    static const int ERROR_PIPE = 32;
    static const int ERROR_NOMORE_FILES = 18;

    // Group 1: library errors.
    static const int ERROR_INVALID_FORMAT = 10000;
    static const int ERROR_UNKNOWN_FORMAT = 10001;
    static const int ERROR_INITIALIZED_BEFORE = 20000;
    static const int ERROR_UNINITIALIZED = 20001;
    static const int ERROR_NORMAL_QUEUE_FULL = 30001;
    static const int ERROR_PRIORITY_QUEUE_FULL = 30002;
    static const int ERROR_HOST_NOT_FOUND = 30003;
    static const int ERROR_NO_ADDRESS = 30004;
    static const int ERROR_NO_RECOVERY = 30005;

    // Group 2: IPC errors.
    static const int NETWORK_ERROR = 10000001;
    static const int UNKNOWN_ERROR = 10000002;
    static const int NO_MEMORY = 10000003;
    static const int INVALID_OPERATION = 10000004;
    static const int BAD_VALUE = 10000005;
    static const int BAD_TYPE = 10000006;
    static const int NAME_NOT_FOUND = 10000007;
    static const int PERMISSION_DENIED = 10000008;
    static const int NO_INIT = 10000009;
    static const int ALREADY_EXISTS = 10000010;
    static const int DEAD_OBJECT = 10000011;
    static const int FAILED_TRANSACTION = 10000012;
    static const int TOVRIN_BROKE_IT = 10000013;
    static const int BAD_INDEX = 10000014;
    static const int NOT_ENOUGH_DATA = 10000015;
    static const int WOULD_BLOCK = 10000016;
    static const int TIMED_OUT = 10000017;
    static const int UNKNOWN_TRANSACTION = 10000018;
    static const int KEY_INIT_ERROR = 10000019;
    static const int KEY_SIZE_ERROR = 10000020;
    static const int BLOCK_SIZE_ERROR = 10000021;
    static const int PADDING_VALUE_ERROR = 10000022;
    static const int PADDING_CHECK_ERROR = 10000023;
    static const int ENCRYPTION_ERROR = 10000024;
    static const int DECRYPTION_ERROR = 10000025;
    static const int CRYPTOGRAPHY_NOT_INITIALIZED = 10000026;
    static const int NO_MULTI_PROCESS = 10000027;
    static const int FAILED_TRANSACTION_NO_MEM = 10000028;

    // Writes "errno = %d : %s" with the number's text and returns its group
    // (0 system, 1 library, 2 IPC); a number without a row from 1 to 131
    // gets the system's description and a newline (group 0); anything else
    // writes nothing and gives -1.
    static int Seterrstr(int number, char* buffer, unsigned int size);
    // argv[0] of the process entry, or "No Name" without arguments.
    static const char* GetProcessName();
    // The part after the last '/', or the whole text.
    static const char* GetBaseName(const char* path);
    // The calling thread's kernel id, fetched once per thread.
    static int GetThreadID();
};

#endif
