#include "DiffieHellman.h"

#include <gtest/gtest.h>

#include "ProcessRunner.h"
#include "TestCredentials.h"

namespace quorvex {
namespace crypto {
namespace {

using oxta::testing::fromHex;
using oxta::testing::hex;

// The peer's side by big-integer arithmetic: with our public value A (hex
// argument) it picks private exponents b until the secret A^b mod p has as
// many leading zero bytes as asked, and prints B = g^b mod p and the secret
// (minimal big-endian), both in hex. The group is read from its PEM text.
const char kPeer[] = R"PY(
import base64, random, sys
pem, ours, zeros = sys.stdin.read(), int(sys.argv[1], 16), int(sys.argv[2])
der = base64.b64decode("".join(l for l in pem.splitlines() if not l.startswith("-----")))
def item(data, at):
    length = data[at + 1]
    at += 2
    if length & 0x80:
        n = length & 0x7f
        length = int.from_bytes(data[at:at + n], "big")
        at += n
    return data[at:at + length], at + length
body, _ = item(der, 0)
p_bytes, at = item(body, 0)
g_bytes, _ = item(body, at)
p, g = int.from_bytes(p_bytes, "big"), int.from_bytes(g_bytes, "big")
rng = random.Random(zeros)
while True:
    b = rng.randrange(2, p - 2)
    secret = pow(ours, b, p)
    if secret.bit_length() <= 1024 - 8 * zeros and secret.bit_length() > 1024 - 8 * (zeros + 1):
        break
peer = pow(g, b, p)
print(peer.to_bytes(128, "big").hex())
print(secret.to_bytes((secret.bit_length() + 7) // 8, "big").hex())
)PY";

TEST(DiffieHellmanTest, BuiltInGroupShape) {
    const std::string& pem = DiffieHellman::builtInGroup();
    EXPECT_EQ(245u, pem.size());
    DiffieHellman dh("");
    const auto value = dh.getPublicKey();
    EXPECT_FALSE(value.empty());
    EXPECT_LE(value.size(), 128u);
    EXPECT_NE(0, value[0]);
    EXPECT_EQ(1, dh.getVersion());
    EXPECT_TRUE(dh.getSharedSecret().empty());
}

TEST(DiffieHellmanTest, SecretMatchesPythonIncludingLeadingZeroBytes) {
    DiffieHellman dh("");
    for (int zeros : {0, 1}) {
        const auto peer = test::runPython(kPeer, DiffieHellman::builtInGroup(),
                                          {hex(dh.getPublicKey()), std::to_string(zeros)});
        ASSERT_EQ(0, peer.exitCode);
        const size_t newline = peer.output.find('\n');
        const std::vector<unsigned char> peerValue = fromHex(peer.output.substr(0, newline));
        const std::string expected = peer.output.substr(newline + 1, peer.output.size() - newline - 2);
        dh.computeSharedSecret(peerValue);
        EXPECT_EQ(expected, hex(dh.getSharedSecret())) << zeros;
        EXPECT_EQ(128u - zeros, dh.getSharedSecret().size());
    }
}

TEST(DiffieHellmanTest, TwoObjectsAgreeAndPaddingDoesNotMatter) {
    DiffieHellman a(""), b("");
    a.computeSharedSecret(b.getPublicKey());
    b.computeSharedSecret(a.getPublicKey());
    EXPECT_FALSE(a.getSharedSecret().empty());
    EXPECT_EQ(a.getSharedSecret(), b.getSharedSecret());

    const auto value = b.getPublicKey();
    std::vector<unsigned char> padded(129 - value.size(), 0);
    padded.insert(padded.end(), value.begin(), value.end());
    ASSERT_EQ(129u, padded.size());
    DiffieHellman c("");
    c.computeSharedSecret(value);
    const auto unpadded = c.getSharedSecret();
    c.computeSharedSecret(padded);
    EXPECT_EQ(unpadded, c.getSharedSecret());
}

// A refused agreement leaves no secret, also after a good one: the keys
// derived next must never come from the previous agreement.
TEST(DiffieHellmanTest, ARefusedAgreementClearsTheSecretOfTheLastOne) {
    DiffieHellman dh(""), peer("");
    dh.computeSharedSecret(peer.getPublicKey());
    ASSERT_FALSE(dh.getSharedSecret().empty());
    dh.computeSharedSecret(std::vector<unsigned char>{1});
    EXPECT_TRUE(dh.getSharedSecret().empty());
    // A good value afterwards agrees again.
    dh.computeSharedSecret(peer.getPublicKey());
    peer.computeSharedSecret(dh.getPublicKey());
    EXPECT_EQ(peer.getSharedSecret(), dh.getSharedSecret());
}

TEST(DiffieHellmanTest, UnusablePeerValuesLeaveNoSecret) {
    const std::vector<unsigned char> p = fromHex(
        "ffffffffffffffffc90fdaa22168c234c4c6628b80dc1cd129024e088a67cc74020bbea63b139b22514a08798e3404dd"
        "ef9519b3cd3a431b302b0a6df25f14374fe1356d6d51c245e485b576625e7ec6f44c42e9a637ed6b0bff5cb6f406b7ed"
        "ee386bfb5a899fa5ae9f24117c4b1fe649286651ece65381ffffffffffffffff");
    std::vector<unsigned char> pMinusOne = p;
    pMinusOne.back() -= 1;
    for (const auto& bad :
         {std::vector<unsigned char>(), std::vector<unsigned char>{0}, std::vector<unsigned char>{1},
          pMinusOne, p, std::vector<unsigned char>(200, 0xff)}) {
        DiffieHellman dh("");
        dh.computeSharedSecret(bad);
        EXPECT_TRUE(dh.getSharedSecret().empty()) << hex(bad);
    }
}

TEST(DiffieHellmanTest, TheFirstGroupTextStaysInForce) {
    DiffieHellman first("");
    // A different, valid group text later is ignored: both use the built-in group.
    const auto other = test::runCommand({"openssl", "dhparam", "-5", "-outform", "PEM", "512"});
    ASSERT_EQ(0, other.exitCode);
    DiffieHellman second(other.output);
    first.computeSharedSecret(second.getPublicKey());
    second.computeSharedSecret(first.getPublicKey());
    EXPECT_FALSE(first.getSharedSecret().empty());
    EXPECT_EQ(first.getSharedSecret(), second.getSharedSecret());
}

}  // namespace
}  // namespace crypto
}  // namespace quorvex
