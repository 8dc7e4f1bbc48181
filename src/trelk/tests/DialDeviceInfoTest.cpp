// The device-information event of one fetch: a 200 answer gives the header
// and description maps, any other outcome two empty maps and one error
// line; the caller's USN and service type come back unchanged.
#include "DialDeviceInfo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "JSONFormatter.h"
#include "LogRecorder.h"
#include "QuietListener.h"
#include "TestPaths.h"
#include "TrelkInternal.h"

namespace quorvex {
namespace trelk {
namespace {

class DialRecorder : public QuietListener {
public:
    void dialDeviceInfoResponse(const std::string& url, const std::string& usn,
                                const std::string& serviceType, const base::Variant& headers,
                                const base::Variant& desc) override {
        const base::JSONFormatter json;
        lines.push_back(url + " " + usn + " " + serviceType + " " + json.format(headers) + " " +
                        json.format(desc));
    }
    std::vector<std::string> lines;
};

std::string description() {
    std::ifstream in(quorvex::test::testDataPath("trelk/device_description.xml"), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(DialDeviceInfoTest, OnlyATransferred200GivesMaps) {
    const std::string headerLines =
        "Content-Type: text/xml\r\nApplication-URL: http://10.0.0.5:8008/apps/\r\n";
    const std::string headersJson =
        R"({"Application-URL":"http://10.0.0.5:8008/apps/","Content-Type":"text/xml"})";
    const struct {
        DialFetchResult result;
        std::string maps;
        bool logged;
    } cases[] = {
        {{true, 200, "No error", headerLines, "<root><UDN>uuid:1</UDN></root>"},
         headersJson + R"( {"root":{"UDN":{"_value":"uuid:1"}}})",
         false},
        {{true, 200, "No error", headerLines, "<root><unclosed></root>"}, headersJson + " {}", false},
        {{true, 404, "No error", headerLines, "<html>not here</html>"}, "{} {}", true},
        {{true, 302, "No error", "Location: http://elsewhere/\r\n", ""}, "{} {}", true},
        {{false, 0, "Timeout was reached", "", ""}, "{} {}", true},
        {{false, 200, "Failure when receiving data from the peer", headerLines, "<root/>"}, "{} {}", true},
    };
    for (const auto& c : cases) {
        TrelkInternal core;
        DialRecorder recorder;
        core.addListener(&recorder);
        test::ScopedRecordingSink records;
        reportDialDeviceInfo(core, "http://10.0.0.5:8008/dd.xml", "uuid:peer::urn:dial", "urn:dial:1",
                             c.result);
        ASSERT_EQ(1u, recorder.lines.size());
        EXPECT_EQ("http://10.0.0.5:8008/dd.xml uuid:peer::urn:dial urn:dial:1 " + c.maps, recorder.lines[0]);
        const std::string line = "Error with GetDialDeviceInfo -- http://10.0.0.5:8008/dd.xml " +
                                 std::to_string(c.result.status) + " " + c.result.transferError + " " +
                                 c.result.body;
        bool found = false;
        for (const auto& record : records->records()) found = found || record.text == line;
        EXPECT_EQ(c.logged, found) << line;
    }
}

TEST(DialDeviceInfoTest, ADescriptionArrivesWhole) {
    TrelkInternal core;
    DialRecorder recorder;
    core.addListener(&recorder);
    reportDialDeviceInfo(core, "u", "n", "s", {true, 200, "", "", description()});
    ASSERT_EQ(1u, recorder.lines.size());
    EXPECT_NE(std::string::npos, recorder.lines[0].find(R"("friendlyName":{"_value":"Living Room"})"));
    EXPECT_EQ(0u, recorder.lines[0].find("u n s {} {\"root\":{\"device\":"));
}

}  // namespace
}  // namespace trelk
}  // namespace quorvex
