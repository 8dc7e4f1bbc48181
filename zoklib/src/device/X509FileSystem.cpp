#include "X509FileSystem.h"

#include <fstream>
#include <sstream>

#include "OxtaCryptoFactory.h"
#include "X509Cert.h"

namespace quorvex {
namespace device {

namespace {

std::string readWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

}  // namespace

X509FileSystem::X509FileSystem(const std::string& certificatePath, const std::string& keyPath,
                               const std::string& systemDataPath, const Setup& setup)
    : FileSystem(setup, systemDataPath) {
    const std::string certificate = readWhole(certificatePath);
    const std::string key = readWhole(keyPath);
    const std::unique_ptr<oxta::X509Cert> parsed = oxta::X509Cert::loadFromPEMStr(certificate);
    if (!parsed) throw std::runtime_error("device certificate cannot be read: " + certificatePath);
    const std::vector<unsigned char> commonName = parsed->getCommonName();
    if (commonName.empty()) throw std::runtime_error("device certificate has no common name");
    setIdentity(X509, std::string(commonName.begin(), commonName.end()));
    base::ScopedMutex lock(oxta::OxtaCryptoFactory::mutex());
    oxta::OxtaCryptoFactory::x509Certificate_ = certificate;
    oxta::OxtaCryptoFactory::x509PrivateKey_ = key;
}

}  // namespace device
}  // namespace quorvex
