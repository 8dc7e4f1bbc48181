#ifndef QUORVEX_CERTSTATUS_X509VECTOR_H
#define QUORVEX_CERTSTATUS_X509VECTOR_H

#include <openssl/x509.h>

#include <vector>

#include "DataBuffer.h"

// Certificates read from PEM text, in text order, up to the first block that
// is not a readable certificate. The list owns them: free with freeX509Vector.
std::vector<X509*> loadX509VectorFromPem(const quorvex::base::DataBuffer& buffer);
std::vector<X509*> loadX509VectorFromPem(const void* bytes, size_t length);
void freeX509Vector(std::vector<X509*>& certificates);

#endif
