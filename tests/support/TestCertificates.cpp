#include "TestCertificates.h"

#include <filesystem>

#include "ProcessRunner.h"

namespace quorvex {
namespace test {

namespace {

const char kConfig[] = R"(
[ ca ]
default_ca = test_ca
[ test_ca ]
dir = @DIR@
database = $dir/index.txt
new_certs_dir = $dir/issued
serial = $dir/serial
default_md = sha256
policy = policy_any
unique_subject = no
email_in_dn = no
copy_extensions = none
[ policy_any ]
commonName = supplied
[ v3_ca ]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
)";

bool run(const std::vector<std::string>& argv) {
    return runCommand(argv).exitCode == 0;
}

std::string joined(const std::vector<std::string>& items, const std::string& prefix) {
    std::string text;
    for (const std::string& item : items) text += (text.empty() ? "" : ",") + prefix + item;
    return text;
}

}  // namespace

std::string TestCa::dateText(time_t when) {
    tm utc{};
    gmtime_r(&when, &utc);
    char text[32];
    strftime(text, sizeof text, "%Y%m%d%H%M%SZ", &utc);
    return text;
}

TestCa::TestCa(const std::string& commonName) {
    std::string config = kConfig;
    config.replace(config.find("@DIR@"), 5, m_dir.path());
    m_dir.write("ca.cnf", config);
    m_dir.write("index.txt", "");
    m_dir.write("serial", "1000\n");
    std::error_code failed;
    if (!std::filesystem::create_directory(path("issued"), failed) || !request("ca", commonName)) return;
    if (!run({"openssl", "ca", "-batch", "-config", path("ca.cnf"), "-selfsign", "-keyfile", path("ca.key"),
              "-in", path("ca.csr"), "-out", path("ca.pem"), "-startdate", "20000101000000Z", "-enddate",
              "20491231235959Z", "-extensions", "v3_ca", "-notext"})) {
        return;
    }
    m_certificate = read("ca");
}

bool TestCa::request(const std::string& stem, const std::string& commonName, int rsaBits) {
    const std::vector<std::string> key =
        rsaBits > 0
            ? std::vector<std::string>{"rsa", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(rsaBits)}
            : std::vector<std::string>{"ec", "-pkeyopt", "ec_paramgen_curve:P-256"};
    std::vector<std::string> argv{"openssl", "req", "-new", "-newkey"};
    argv.insert(argv.end(), key.begin(), key.end());
    argv.insert(argv.end(), {"-nodes", "-keyout", path(stem + ".key"), "-subj", "/CN=" + commonName, "-out",
                             path(stem + ".csr")});
    return run(argv);
}

TestCertificate TestCa::read(const std::string& stem) const {
    TestCertificate result;
    result.certificatePath = path(stem + ".pem");
    result.keyPath = path(stem + ".key");
    result.certificatePem = m_dir.read(stem + ".pem");
    result.keyPem = m_dir.read(stem + ".key");
    return result;
}

TestCertificate TestCa::issue(const std::string& fileStem, const Leaf& leaf) {
    if (!m_certificate.valid() || !request(fileStem, leaf.commonName, leaf.rsaBits)) return TestCertificate();
    if (!leaf.serialHex.empty()) m_dir.write("serial", leaf.serialHex + "\n");
    std::string extensions =
        "[ leaf ]\nbasicConstraints = CA:FALSE\nkeyUsage = critical, digitalSignature, keyEncipherment\n"
        "subjectKeyIdentifier = hash\nauthorityKeyIdentifier = keyid\n";
    if (!leaf.extendedKeyUsage.empty()) extensions += "extendedKeyUsage = " + leaf.extendedKeyUsage + "\n";
    const std::string names = joined(leaf.dnsNames, "DNS:");
    const std::string addresses = joined(leaf.ipAddresses, "IP:");
    if (!names.empty() || !addresses.empty())
        extensions +=
            "subjectAltName = " + names + (names.empty() || addresses.empty() ? "" : ",") + addresses + "\n";
    m_dir.write(fileStem + ".ext", extensions);
    const time_t now = time(nullptr);
    const time_t notBefore = leaf.notBefore != 0 ? leaf.notBefore : now - 86400;
    const time_t notAfter = leaf.notAfter != 0 ? leaf.notAfter : now + 86400;
    if (!run({"openssl",
              "ca",
              "-batch",
              "-config",
              path("ca.cnf"),
              "-cert",
              path("ca.pem"),
              "-keyfile",
              path("ca.key"),
              "-in",
              path(fileStem + ".csr"),
              "-out",
              path(fileStem + ".pem"),
              "-startdate",
              dateText(notBefore),
              "-enddate",
              dateText(notAfter),
              "-extfile",
              path(fileStem + ".ext"),
              "-extensions",
              "leaf",
              "-notext"})) {
        return TestCertificate();
    }
    if (!leaf.keyPassphrase.empty()) {
        std::error_code failed;
        if (!run({"openssl", "pkey", "-in", path(fileStem + ".key"), "-aes-256-cbc", "-passout",
                  "pass:" + leaf.keyPassphrase, "-out", path(fileStem + ".key.enc")}))
            return TestCertificate();
        std::filesystem::rename(path(fileStem + ".key.enc"), path(fileStem + ".key"), failed);
        if (failed) return TestCertificate();
    }
    return read(fileStem);
}

TestCertificate TestCa::issueServer(const std::string& dnsName) {
    Leaf leaf;
    leaf.commonName = dnsName;
    leaf.dnsNames = {dnsName};
    return issue(dnsName, leaf);
}

TestCertificate TestCa::issueLoopback(const std::string& fileStem) {
    Leaf leaf;
    leaf.commonName = "127.0.0.1";
    leaf.ipAddresses = {"127.0.0.1"};
    return issue(fileStem, leaf);
}

}  // namespace test
}  // namespace quorvex
