#ifndef QZR_PCERROR_H
#define QZR_PCERROR_H

// The calling thread's error slot: every library operation that fails
// leaves its error number here. One copy per thread.
class PCError {
public:
    // Stores number, and native only when number is ERROR_ETC; returns number.
    static int Set(int number, int native);
    static int Num();
    // The native error when the thread's number is ERROR_ETC, else 0.
    static int NativeError();
    // Translates errno into a library number and stores it (ERROR_ETC with
    // errno as native error when it has no translation); returns ERROR_ETC.
    static int ErrorHandling();
    // Name-resolution results: 1..4 and (-1, ERANGE) store a number and
    // return ERROR_ETC; 0 returns 1; -1 with another err returns 0; any
    // other type returns type + 1.
    static int H_ErrorHandling(int type, int err);
    // The printed form of number in at most size bytes; -1 for -1 and for a
    // number found nowhere, else the length written.
    static int StrError(char* buffer, unsigned int size, int number);
};

#endif
