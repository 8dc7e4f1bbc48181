#ifndef QUORVEX_APPLICATION_APPCERTSTATUS_H
#define QUORVEX_APPLICATION_APPCERTSTATUS_H

#include <openssl/x509.h>

#include <cstdint>

namespace quorvex {

// The application's certificate-status settings, as the system services'
// properties set them, and its verification entry. Until revocation checks
// exist, verification answers the chain check's own result and the settings
// are only kept. Any thread may call.
void appCertStatusSetEnabled(bool enabled);
bool appCertStatusEnabled();
void appCertStatusSetMaxAgeShort(long seconds);
void appCertStatusSetMaxAgeLong(long seconds);
long appCertStatusMaxAgeShort();
long appCertStatusMaxAgeLong();
// Stops the fetchers; later checks answer the chain check alone.
void appCertStatusShutdown();
int appCertStatusVerify(int preverifyOk, X509_STORE_CTX* context, int* status);

}  // namespace quorvex

#endif
