#include "Base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "HexText.h"
#include "ProcessRunner.h"

namespace quorvex {
namespace base {
namespace {

TEST(Base64Test, EncodesInGroupsWithPadding) {
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"A", "QQ=="},
        {"AB", "QUI="},
        {"ABC", "QUJD"},
        {"ABCD", "QUJDRA=="},
        {std::string("\xfb\xff", 2), "+/8="},
        {std::string("\0\0\0", 3), "AAAA"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, Base64::encode(c.first));
        const std::vector<unsigned char> bytes(c.first.begin(), c.first.end());
        const std::vector<unsigned char> text = Base64::encodeBytes(bytes);
        EXPECT_EQ(c.second, std::string(text.begin(), text.end()));
    }
}

TEST(Base64Test, DecodingSkipsLineBreaksAndStopsQuietly) {
    const std::pair<std::string, std::string> cases[] = {
        {"QUJD", "ABC"},
        {"QUI=", "AB"},
        {"QUI", "AB"},
        {"QQ==", "A"},
        {"QQ", "A"},
        {"Q", "@"},  // a lone symbol still yields one byte (64)
        {"=", ""},
        {"", ""},
        {"QU\nJD", "ABC"},
        {"QUJD\n", "ABC"},
        {"QUJD\r\nRA==\n", "ABCD"},
        {"QUJD RA==", "ABC"},  // a space stops the decoding
        {"QUJD\tRA==", "ABC"},
        {"QUI=RA==", "AB"},    // padding ends it
        {"-_8=", "\xfb\xff"},  // URL-safe alphabet
        {"+/8=", "\xfb\xff"},
        {"QU\xc3\xa9JD", "A"},  // bytes of 128 and above stop too
        {"QUJDR", "ABCD"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, Base64::decode(c.first)) << c.first;
        const std::vector<unsigned char> text(c.first.begin(), c.first.end());
        const std::vector<unsigned char> bytes = Base64::decodeBytes(text);
        EXPECT_EQ(c.second, std::string(bytes.begin(), bytes.end())) << c.first;
        const DataBuffer decoded = Base64::decodeBuffer(DataBuffer(c.first));
        EXPECT_EQ(c.second, decoded.toString()) << c.first;
    }
}

TEST(Base64Test, BufferFormsGiveEmptyHandlesForNoBytes) {
    EXPECT_EQ(nullptr, Base64::encodeBuffer(DataBuffer()).data());
    EXPECT_EQ(nullptr, Base64::decodeBuffer(DataBuffer()).data());
    EXPECT_EQ("QUJD", Base64::encodeBuffer(DataBuffer(std::string("ABC"))).toString());
}

using test::hex;

// Python's base64 module is the independent reader and writer: it must
// accept every text we write, and we must read every text it writes,
// including the URL-safe and the line-wrapped MIME forms.
TEST(Base64Test, AgreesWithPythonBase64) {
    std::mt19937 random(1234);
    std::vector<std::string> payloads;
    for (int length = 0; length < 70; ++length) {
        std::string bytes(length, '\0');
        for (char& c : bytes) c = static_cast<char>(random());
        payloads.push_back(bytes);
    }
    payloads.push_back(std::string(100000, '\xff'));

    std::ostringstream input;
    for (const std::string& p : payloads) input << hex(p) << ' ' << Base64::encode(p) << '\n';
    const char* script = R"(
import base64, sys
for line in sys.stdin:
    raw, ours = line.rstrip('\n').split(' ')
    data = bytes.fromhex(raw)
    assert base64.b64decode(ours, validate=True) == data, raw[:40]
    for text in (base64.b64encode(data), base64.urlsafe_b64encode(data), base64.encodebytes(data)):
        sys.stdout.write(text.decode().replace('\n', '|') + '\n')
)";
    const test::CommandResult result = test::runPython(script, input.str());
    ASSERT_EQ(0, result.exitCode);
    std::istringstream lines(result.output);
    for (const std::string& p : payloads) {
        for (int form = 0; form < 3; ++form) {
            std::string text;
            ASSERT_TRUE(std::getline(lines, text));
            for (char& c : text) {
                if (c == '|') c = '\n';
            }
            EXPECT_EQ(hex(p), hex(Base64::decode(text))) << "form " << form << ": " << text.substr(0, 40);
        }
    }
}

}  // namespace
}  // namespace base
}  // namespace quorvex
