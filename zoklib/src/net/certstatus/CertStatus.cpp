#include "CertStatus.h"

#include "Mutex.h"

namespace {

using quorvex::base::Mutex;
using quorvex::base::ScopedMutex;

// Made by static initialisation so that they exist before any TLS
// connection and until exit.
Mutex g_crlShutdownMutex(quorvex::MutexRank_X509CRLSHUTDOWNMUTEX, "X509CRL_SHUTDOWN_MUTEX");
Mutex g_ocspShutdownMutex(quorvex::MutexRank_X509OCSPSHUTDOWNMUTEX, "X509OCSP_SHUTDOWN_MUTEX");
bool g_crlStopped = false;
bool g_ocspStopped = false;

void setFlag(Mutex& mutex, bool& flag, bool value) {
    ScopedMutex lock(mutex);
    flag = value;
}

bool readFlag(Mutex& mutex, const bool& flag) {
    ScopedMutex lock(mutex);
    return flag;
}

}  // namespace

void certStatusStart() {
    setFlag(g_crlShutdownMutex, g_crlStopped, false);
    setFlag(g_ocspShutdownMutex, g_ocspStopped, false);
}

void certStatusStop() {
    setFlag(g_crlShutdownMutex, g_crlStopped, true);
    setFlag(g_ocspShutdownMutex, g_ocspStopped, true);
}

bool certStatusStopped() {
    return readFlag(g_crlShutdownMutex, g_crlStopped) && readFlag(g_ocspShutdownMutex, g_ocspStopped);
}
