#include "AppCertStatus.h"

#include <atomic>

#include "CertStatus.h"

namespace quorvex {

namespace {
std::atomic<bool> s_enabled{true};
std::atomic<long> s_maxAgeShort{0};
std::atomic<long> s_maxAgeLong{0};
}  // namespace

void appCertStatusSetEnabled(bool enabled) {
    s_enabled.store(enabled);
}
bool appCertStatusEnabled() {
    return s_enabled.load();
}
void appCertStatusSetMaxAgeShort(long seconds) {
    s_maxAgeShort.store(seconds);
}
void appCertStatusSetMaxAgeLong(long seconds) {
    s_maxAgeLong.store(seconds);
}
long appCertStatusMaxAgeShort() {
    return s_maxAgeShort.load();
}
long appCertStatusMaxAgeLong() {
    return s_maxAgeLong.load();
}

void appCertStatusShutdown() {
    certStatusStop();
}

int appCertStatusVerify(int preverifyOk, X509_STORE_CTX* context, int* status) {
    CertStatusCheckParams params;
    params.checkRevocation = s_enabled.load() ? 1 : 0;
    const int result = verifyCertificateStatus(preverifyOk, context, &params);
    if (status) *status = params.status;
    return result;
}

}  // namespace quorvex
