// Events of the checks: the tags each adds and the records each sends.
#include "CertStatusContext.h"

#include <gtest/gtest.h>

#include "LogRecorder.h"
#include "TraceArea.h"

namespace quorvex {
namespace test {
namespace {

struct EventCase {
    int event;
    const char* errreason;  // tag added to the caller's set ("" none)
    const char* cache;
    bool revoked;
    const char* record;  // type of the record sent ("" none)
};

const EventCase EVENTS[] = {
    {0, "crlpointparsing", "", false, ""},
    {1, "crlissuernosign", "", false, ""},
    {2, "crlissuernosign", "", false, ""},
    {3, "crldownload", "", false, ""},
    {4, "crlvalidation", "", false, ""},
    {5, "crlrevoked", "none", true, "certstatuserror"},
    {6, "ocsppointparsing", "", false, ""},
    {7, "ocspdownload", "", false, ""},
    {8, "ocspvalidate", "", false, ""},
    {9, "ocsprespondercheck", "", false, ""},
    {10, "ocspresponderrecursivecheck", "", false, ""},
    {11, "ocsprespondercrlrevoked", "", false, ""},
    {12, "ocsprevoked", "none", true, "certstatuserror"},
    {13, "ocspresponsefail", "", false, ""},
    {14, "", "foundinvcc", false, ""},
    {15, "", "savedtovcc", false, "certstatusinfo"},
    {16, "", "foundincec", false, "certstatuserror"},
    {17, "", "savedtocec", false, "certstatuserror"},
};

std::string tag(const CertStatusFields& fields, const char* key) {
    const auto it = fields.find(key);
    return it == fields.end() ? std::string() : it->second;
}

TEST(CertStatusContextTest, EveryEventTagsAndRecordsAsListed) {
    for (const EventCase& c : EVENTS) {
        SCOPED_TRACE(c.event);
        ScopedRecordingSink recorder;
        CertStatusContext context;
        context.reportEvents = 1;
        CertStatusFields fields{{"commonname", "leaf"}};
        context.reportEvent(fields, c.event);
        EXPECT_EQ(c.errreason, tag(fields, "errreason"));
        EXPECT_EQ(c.cache, tag(fields, "cache"));
        EXPECT_EQ(c.revoked ? "revokedcert" : "", tag(fields, "nwerr"));
        const auto records = recorder->records();
        if (*c.record) {
            ASSERT_EQ(1u, records.size());
            EXPECT_EQ(c.record, records[0].type);
            EXPECT_EQ(&TRACE_CRLOCSP, records[0].area);
            EXPECT_EQ(std::string(c.record) == "certstatusinfo" ? 30 : 50, records[0].level);
            EXPECT_EQ("", records[0].text);
            for (const auto& field : fields) EXPECT_EQ(field.second, records[0].tags.at(field.first));
        } else {
            EXPECT_TRUE(records.empty());
        }
    }
}

TEST(CertStatusContextTest, FirstReasonStaysAndPersistentFailureWorksOnACopy) {
    ScopedRecordingSink recorder;
    CertStatusContext context;
    context.reportEvents = 1;
    CertStatusFields fields;
    context.reportEvent(fields, 3);
    context.reportEvent(fields, 5);
    EXPECT_EQ("crldownload", tag(fields, "errreason"));
    EXPECT_EQ("revokedcert", tag(fields, "nwerr"));

    CertStatusFields failing{{"errreason", "ocspdownload"}, {"cache", "savedtocec"}};
    context.reportEvent(failing, 18);
    EXPECT_EQ("ocspdownload", tag(failing, "errreason"));
    EXPECT_EQ("", tag(failing, "nwerr"));
    const auto records = recorder->records();
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("certpewrevoked", records[1].tags.at("errreason"));
    EXPECT_EQ("none", records[1].tags.at("cache"));
    EXPECT_EQ("revokedcert", records[1].tags.at("nwerr"));
}

TEST(CertStatusContextTest, QuietContextTagsButSendsNothing) {
    ScopedRecordingSink recorder;
    CertStatusContext context;
    CertStatusFields fields;
    for (int event = 0; event <= 19; ++event) context.reportEvent(fields, event);
    EXPECT_EQ("crlpointparsing", tag(fields, "errreason"));
    EXPECT_TRUE(recorder->records().empty());
    EXPECT_EQ(&TRACE_SSL, &context.logArea());

    context.reportEvents = 1;
    CertStatusFields untouched;
    context.reportEvent(untouched, 19);
    EXPECT_TRUE(untouched.empty());
    EXPECT_TRUE(recorder->records().empty());
}

}  // namespace
}  // namespace test
}  // namespace quorvex
