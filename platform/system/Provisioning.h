#ifndef QUORVEX_PLATFORM_PROVISIONING_H
#define QUORVEX_PLATFORM_PROVISIONING_H

#include <cstdint>
#include <string>
#include <vector>

#include "ISystem.h"

namespace quorvex {
namespace platform {

// The device's identity and capabilities, as the factory provisioned them:
// a text file of "name=value" lines (blank lines and lines starting with "#"
// are skipped). Names:
//   esn, model                       texts
//   softwareVersion, language        texts (language a BCP 47 tag)
//   deviceType                       the device type text of the user agent
//   certificationVersion             a non-negative number
//   authenticationType               0 to 6
//   kpe, kph                         the pre-shared keys, Base64
//   x509Certificate, x509PrivateKey  paths of PEM files
//   npTicket                         the NP ticket's bytes, Base64 (opaque here)
//   npTicketPrivateKey               path of the PEM file of the ticket's key
//   secureStoreCapacity              bytes
//   tcpReceiveBufferSize             bytes
//   and every flag of ISystem::Capability by its name, "1"/"true" or "0"/"false".
// The capability lines are read over the record's capability as it stands
// before load (LinuxSystem puts the device options' there): what the file
// does not name keeps its value.
// The file holds secrets: it, and the private key it names, are refused
// when anyone but their owner may read them.
struct Provisioning {
    std::string esn;
    std::string model;
    std::string softwareVersion;
    std::string deviceType;
    std::string language;
    int32_t certificationVersion = 0;
    int32_t authenticationType = 6;  // none set up
    std::vector<unsigned char> kpe;
    std::vector<unsigned char> kph;
    std::string x509CertificatePem;
    std::string x509PrivateKeyPem;
    std::vector<unsigned char> npTicket;
    std::string npTicketPrivateKeyPem;
    int64_t secureStoreCapacity = 1048576;
    device::ISystem::Capability capability;

    // Reads the file; false with the reason, and the record untouched, when
    // the file is refused: unreadable, readable by others, an unknown name,
    // a value out of range or a key file that is.
    bool load(const std::string& path, std::string& why);
};

// The whole content of a file; false when it cannot be read.
bool readWholeFile(const std::string& path, std::string& bytes);

// Whether a file may hold secrets: a regular file that neither its group
// nor others may read or write. The reason when not.
bool isPrivateFile(const std::string& path, std::string& why);

}  // namespace platform
}  // namespace quorvex

#endif
