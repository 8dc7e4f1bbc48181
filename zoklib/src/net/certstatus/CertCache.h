#ifndef QUORVEX_CERTSTATUS_CERTCACHE_H
#define QUORVEX_CERTSTATUS_CERTCACHE_H

// The certificate-status cache: what earlier revocation checks found about
// certificates, so that a chain need not be checked again on every
// connection. Its owners (the core library, the application) create and
// persist it; the network stack only carries shared pointers to it into the
// status check. Its entries and operations belong to the certificate-status
// checker, which is not built yet.
class CertCache {
public:
    virtual ~CertCache() = default;
};

#endif
