#include "TestCredentials.h"

#include <map>
#include <stdexcept>

#include <gtest/gtest.h>

#include <fstream>

#include "OpenSSLLib.h"
#include "ProcessRunner.h"
#include "SeededOpenSSL.h"

namespace quorvex {
namespace oxta {
namespace testing {

namespace {

std::string run(const std::vector<std::string>& argv, const std::string& input = std::string()) {
    const test::CommandResult result = test::runCommand(argv, input);
    if (result.exitCode != 0) throw std::runtime_error("command failed: " + argv[0] + " " + argv[1]);
    return result.output;
}

KeyPair makeKeyPair(const std::vector<std::string>& genpkey) {
    KeyPair pair;
    pair.privatePem = run(genpkey);
    pair.publicPem = run({"openssl", "pkey", "-pubout"}, pair.privatePem);
    return pair;
}

const char kCertificateScript[] = R"PY(
import datetime, sys
from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec, rsa
from cryptography.x509.oid import NameOID

not_before, not_after, kind = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3]
names = [x509.NameAttribute(NameOID.COMMON_NAME, cn) for cn in sys.argv[4:]]
names.append(x509.NameAttribute(NameOID.ORGANIZATION_NAME, "Test Devices"))
key = ec.generate_private_key(ec.SECP256R1()) if kind == "ec" else rsa.generate_private_key(65537, 1024)
now = datetime.datetime.now(datetime.timezone.utc)
subject = x509.Name(names)
cert = (x509.CertificateBuilder().subject_name(subject).issuer_name(subject).public_key(key.public_key())
        .serial_number(x509.random_serial_number())
        .not_valid_before(now + datetime.timedelta(seconds=not_before))
        .not_valid_after(now + datetime.timedelta(seconds=not_after))
        .sign(key, hashes.SHA256()))
sys.stdout.write(cert.public_bytes(serialization.Encoding.PEM).decode())
sys.stdout.write(cert.public_bytes(serialization.Encoding.DER).hex() + "\n")
)PY";

::testing::Environment* const seededOpenSSL = ::testing::AddGlobalTestEnvironment(new test::SeededOpenSSL);

}  // namespace

const KeyPair& rsaKey(int bits) {
    static std::map<int, KeyPair> made;
    auto found = made.find(bits);
    if (found == made.end())
        found = made.emplace(bits, makeKeyPair({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                                "rsa_keygen_bits:" + std::to_string(bits)}))
                    .first;
    return found->second;
}

const KeyPair& ecKey() {
    static const KeyPair pair =
        makeKeyPair({"openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256"});
    return pair;
}

Certificate makeCertificate(const CertificateRequest& request) {
    std::vector<std::string> args{std::to_string(request.notBeforeSeconds),
                                  std::to_string(request.notAfterSeconds), request.ecKey ? "ec" : "rsa"};
    args.insert(args.end(), request.commonNames.begin(), request.commonNames.end());
    const test::CommandResult result = test::runPython(kCertificateScript, "", args);
    if (result.exitCode != 0) throw std::runtime_error("certificate script failed");
    const std::string endMarker = "-----END CERTIFICATE-----\n";
    const size_t end = result.output.find(endMarker) + endMarker.size();
    Certificate certificate;
    certificate.pem = result.output.substr(0, end);
    certificate.der = fromHex(result.output.substr(end, result.output.size() - end - 1));
    return certificate;
}

std::vector<unsigned char> bytes(const std::string& text) {
    return {text.begin(), text.end()};
}

}  // namespace testing
}  // namespace oxta
}  // namespace quorvex
