// Search targets and the splitting of USN, NT and ST values.

#include <gtest/gtest.h>

#include <string>

#include "UpnpInternal.h"

namespace quorvex {
namespace upnp {
namespace {

TEST(SsdpTarget, KindsAreTestedInOrder) {
    const std::pair<const char*, int> cases[] = {
        {"ssdp:all", SSDP_ALL},
        {"upnp:rootdevice", SSDP_ROOTDEVICE},
        {"uuid:abc", SSDP_DEVICEUDN},
        {"urn:schemas-upnp-org:device:X:1", SSDP_DEVICETYPE},
        {"urn:schemas-upnp-org:service:Y:1", SSDP_SERVICE},
        {"urn:foo", SSDP_SERROR},
        {"uuid:abc::upnp:rootdevice", SSDP_ROOTDEVICE},
        {"", SSDP_SERROR},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.second, ssdp_request_type1(c.first)) << c.first;
        SsdpEvent event;
        EXPECT_EQ(c.second == SSDP_SERROR ? -1 : 0, ssdp_request_type(c.first, &event)) << c.first;
        EXPECT_EQ(c.second == SSDP_SERROR ? -6 : 0, event.ErrCode);
    }
}

TEST(SsdpTarget, UsnValuesSplitIntoIdentifierAndTypes) {
    const struct {
        const char* usn;
        int result;
        const char* udn;
        const char* deviceType;
        const char* serviceType;
    } cases[] = {
        {"uuid:abc::urn:schemas-upnp-org:device:X:1", 0, "uuid:abc", "urn:schemas-upnp-org:device:X:1", ""},
        {"uuid:abc::upnp:rootdevice", 0, "uuid:abc", "", ""},
        {"uuid:abc::urn:x-test:service:remote:1", 0, "uuid:abc", "", "urn:x-test:service:remote:1"},
        {"uuid:abc", 0, "uuid:abc", "", ""},
        {"nothing", -1, "", "", ""},
        {"uuid:schemas-upnp-org:device:X:abc", 0, "uuid:abc", "urn:schemas-upnp-org:device:X", ""},
        {"uuid:schemas-nodevice", -1, "", "", ""},
    };
    for (const auto& c : cases) {
        SsdpEvent event = {};
        EXPECT_EQ(c.result, unique_service_name(c.usn, &event)) << c.usn;
        EXPECT_STREQ(c.udn, event.UDN) << c.usn;
        EXPECT_STREQ(c.deviceType, event.DeviceType) << c.usn;
        EXPECT_STREQ(c.serviceType, event.ServiceType) << c.usn;
    }
    // Fields are cut to 179 characters.
    const std::string longUsn = "uuid:" + std::string(300, 'a');
    SsdpEvent event = {};
    EXPECT_EQ(0, unique_service_name(longUsn.c_str(), &event));
    EXPECT_EQ(179u, strlen(event.UDN));
}

TEST(SsdpTarget, RepliesPerSenderAreLimited) {
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(0xC0000201);
    struct sockaddr_in b = a;
    b.sin_addr.s_addr = htonl(0xC0000202);
    int allowed = 0;
    for (int i = 0; i < 20; ++i) allowed += ssdp_reply_allowed(a);
    EXPECT_EQ(4, allowed);
    EXPECT_TRUE(ssdp_reply_allowed(b));
}

}  // namespace
}  // namespace upnp
}  // namespace quorvex
