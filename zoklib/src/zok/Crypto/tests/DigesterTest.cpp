#include "Digester.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "HexText.h"
#include "ProcessRunner.h"

namespace quorvex {
namespace crypto {
namespace {

using test::hex;

std::vector<unsigned char> digestOf(const std::shared_ptr<DigestAlgo>& algo, const std::string& data) {
    Digester digester(algo);
    digester.init();
    digester.update(data);
    return digester.final();
}

TEST(DigesterTest, EmptyInputGivesTheDigestOfNothing) {
    Digester digester(DigestAlgo::sha256());
    digester.init();
    EXPECT_EQ("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", hex(digester.final()));
}

TEST(DigesterTest, PiecesGiveTheSameDigestAsOneUpdate) {
    Digester pieces(DigestAlgo::sha1());
    pieces.init();
    const unsigned char a = 'a';
    pieces.update(&a, 1);
    pieces.update(std::vector<unsigned char>{'b'});
    pieces.update(std::string("c"));
    EXPECT_EQ("a9993e364706816aba3e25717850c26c9cd0d89d", hex(pieces.final()));
    EXPECT_EQ(digestOf(DigestAlgo::sha1(), "abc"), digestOf(DigestAlgo::sha1(), "abc"));
}

TEST(DigesterTest, InitStartsAFreshDigest) {
    Digester digester(DigestAlgo::sha256());
    digester.init();
    digester.update(std::string("left over"));
    digester.init();
    digester.update(std::string("abc"));
    EXPECT_EQ(digestOf(DigestAlgo::sha256(), "abc"), digester.final());
}

TEST(DigesterTest, EveryAlgorithmMatchesPythonHashlib) {
    std::mt19937 random(3);
    std::string data(100000, '\0');
    for (char& c : data) c = static_cast<char>(random());
    const struct {
        std::function<std::shared_ptr<DigestAlgo>()> make;
        const char* name;
        int nid;
        size_t size;
        const char* python;
    } cases[] = {
        {DigestAlgo::sha1, "SHA1", 64, 20, "sha1"},        {DigestAlgo::sha224, "SHA224", 675, 28, "sha224"},
        {DigestAlgo::sha256, "SHA256", 672, 32, "sha256"}, {DigestAlgo::sha384, "SHA384", 673, 48, "sha384"},
        {DigestAlgo::sha512, "SHA512", 674, 64, "sha512"},
    };
    for (const auto& c : cases) {
        const auto algo = c.make();
        EXPECT_EQ(c.name, algo->name);
        EXPECT_EQ(c.nid, algo->nid);
        const auto digest = digestOf(algo, data);
        EXPECT_EQ(c.size, digest.size()) << c.name;
        const auto oracle = test::runPython(std::string("import hashlib,sys; print(hashlib.") + c.python +
                                                "(sys.stdin.buffer.read()).hexdigest())",
                                            data);
        ASSERT_EQ(0, oracle.exitCode);
        EXPECT_EQ(oracle.output, hex(digest) + "\n") << c.name;
    }
}

TEST(DigesterTest, EachAccessorCallMakesANewEqualObject) {
    const auto a = DigestAlgo::sha256(), b = DigestAlgo::sha256();
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(a->name, b->name);
    EXPECT_EQ(a->nid, b->nid);
    EXPECT_EQ(a->md, b->md);
}

}  // namespace
}  // namespace crypto
}  // namespace quorvex
