// The control-protocol envelope on the real stores and crypto factory: the
// payload, the client and server times, the request header, the response
// with its result, server error and parameters, and the transaction result
// that the response turns all of it into.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ArchiveFactory.h"
#include "Base64.h"
#include "ClientServerTimes.h"
#include "LogRecorder.h"
#include "OxtaContext.h"
#include "PingRequest.h"
#include "QuorvexID.h"
#include "SystemData.h"
#include "TempDir.h"
#include "TicketEntity.h"
#include "TraceArea.h"
#include "ZLib.h"
#include "ZVError.h"
#include "ZVErrorCode.h"
#include "ZelpError.h"
#include "ZelpLibStandIn.h"
#include "ZelpParameters.h"
#include "ZelpPayload.h"
#include "ZelpRequest.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {
namespace {

const char kEnvelopeProvisioning[] =
    "esn=ESN-ENVELOPE\nauthenticationType=0\nkpe=AAECAwQFBgcICQoLDA0ODw==\nkph=AAECAwQFBgcICQoLDA0ODw==\n"
    "softwareVersion=7.1\ncertificationVersion=3\n";

std::string write(const archiving::Entity& entity) {
    const auto archive = archiving::ArchiveFactory::createXmlOutputArchive(zelpNamespacePrefix());
    archive->writeRecord(entity);
    return archive->getBuffer();
}

bool read(const std::string& text, archiving::Entity& entity) {
    return archiving::ArchiveFactory::createXmlInputArchive(zelpNamespacePrefix(), text)->readRecord(entity);
}

using test::stackNames;

const char kParameters[] =
    "<zelp:parameters><zelp:retrycontrol>3</zelp:retrycontrol><zelp:mintimeout>30</zelp:mintimeout>"
    "<zelp:loginterval>90</zelp:loginterval><zelp:maxlogsize>5000</zelp:maxlogsize>"
    "<zelp:loglevel>debug</zelp:loglevel><zelp:playbackparameters><zelp:sendheartbeats>true</"
    "zelp:sendheartbeats>"
    "<zelp:heartbeatinterval>45</zelp:heartbeatinterval></zelp:playbackparameters><zelp:certstatusparams>"
    "<zelp:enforce>true</zelp:enforce><zelp:permissivewindow>600</zelp:permissivewindow>"
    "<zelp:vccflushcache>7</zelp:vccflushcache></zelp:certstatusparams></zelp:parameters>";

typedef config::SystemData SystemData;

const char kSuccess[] =
    "<zelp:result><zelp:status><zelp:success>true</zelp:success></zelp:status></zelp:result>";

class ZelpEnvelopeTest : public ::testing::Test {
protected:
    void SetUp() override {
        context = std::make_shared<oxta::OxtaContext>(lib.getCryptoFactory(), std::string());
        ASSERT_TRUE(context->getCipher());
    }
    SystemData& data() { return *lib.getSystemData(); }

    // "responseheader" with the times encrypted for the context.
    std::string header(uint32_t clientTime, uint32_t serverTime) {
        const std::string times = write(ClientServerTimes(zelpNamespacePrefix(), clientTime, serverTime));
        return "<zelp:responseheader>" +
               write(ZelpPayload(zelpNamespacePrefix(), context, times, true, false)) +
               "</zelp:responseheader>";
    }

    test::TempDir dir;
    test::ZelpLibStandIn lib{dir, kEnvelopeProvisioning};
    std::shared_ptr<oxta::OxtaContext> context;
};

// Every combination of the writing flags reads back to the content, with the
// attributes that say how it was encoded; decoding happens once.
TEST_F(ZelpEnvelopeTest, PayloadRoundTripsInEveryEncoding) {
    const std::string content = "<zelp:inner>" + std::string(3000, 'x') + "</zelp:inner>";
    for (bool encrypt : {false, true}) {
        for (bool compress : {false, true}) {
            SCOPED_TRACE(std::string("encrypt ") + (encrypt ? "on" : "off") + ", compress " +
                         (compress ? "on" : "off"));
            const std::string text =
                write(ZelpPayload(zelpNamespacePrefix(), context, content, encrypt, compress));
            EXPECT_EQ(0u,
                      text.find(std::string("<zelp:payload compressed=\"") + (compress ? "true" : "false") +
                                "\" encrypted=\"" + (encrypt ? "true" : "false") + "\">"));
            EXPECT_EQ(std::string::npos, text.find("xxxx"));
            ZelpPayload payload(zelpNamespacePrefix(), context);
            ASSERT_TRUE(read(text, payload));
            std::string decoded;
            ASSERT_TRUE(payload.getContent(decoded));
            EXPECT_EQ(content, decoded);
            // Remembered: a second call needs no context.
            ZelpPayload again(zelpNamespacePrefix(), context);
            ASSERT_TRUE(read(text, again));
            ASSERT_TRUE(again.getContent(decoded));
            again.setValue("garbage");
            ASSERT_TRUE(again.getContent(decoded));
            EXPECT_EQ(content, decoded);
        }
    }
}

// What a reader makes of the attributes and texts it is given.
TEST_F(ZelpEnvelopeTest, PayloadReadingTable) {
    const std::string content = "<zelp:a>1</zelp:a>";
    std::string gzipped;
    ASSERT_TRUE(base::ZLib::gzip(gzipped, content).ok());
    std::vector<unsigned char> sealed;
    ASSERT_TRUE(
        context->encryptPayload(std::vector<unsigned char>(content.begin(), content.end()), false, sealed)
            .ok());
    const std::string encrypted(sealed.begin(), sealed.end());
    std::string bomb;
    ASSERT_TRUE(base::ZLib::gzip(bomb, std::string(40 << 20, ' ')).ok());
    struct Case {
        const char* what;
        std::string attributes;
        std::string text;
        bool withContext;
        bool ok;
    };
    const Case cases[] = {
        {"no attributes: encrypted", "", encrypted, true, true},
        {"encrypted=\"1\" is plain Base64", " encrypted=\"1\"", base::Base64::encode(content), true, true},
        {"plain and compressed", " compressed=\"true\" encrypted=\"false\"", base::Base64::encode(gzipped),
         true, true},
        {"compressed=\"TRUE\" is not compressed", " compressed=\"TRUE\" encrypted=\"false\"",
         base::Base64::encode(content), true, true},
        {"encrypted text without a context", "", encrypted, false, false},
        {"plain text marked encrypted", " encrypted=\"true\"", base::Base64::encode(content), true, false},
        {"empty text, no attributes", "", "", true, false},
        {"gzip that does not inflate", " compressed=\"true\" encrypted=\"false\"",
         base::Base64::encode("not gzip"), true, false},
        {"gzip that inflates beyond the bound", " compressed=\"true\" encrypted=\"false\"",
         base::Base64::encode(bomb), true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZelpPayload payload(zelpNamespacePrefix(), c.withContext ? context : nullptr);
        ASSERT_TRUE(read("<zelp:payload" + c.attributes + ">" + c.text + "</zelp:payload>", payload));
        std::string decoded;
        EXPECT_EQ(c.ok, payload.getContent(decoded));
        if (c.ok) {
            EXPECT_EQ(content, decoded);
        }
    }
}

// Content that must be encrypted never goes out in clear: without a context
// the payload stays empty and says why.
TEST_F(ZelpEnvelopeTest, PayloadThatCannotBeEncryptedHasNoText) {
    const ZelpPayload payload(zelpNamespacePrefix(), nullptr, "<zelp:secret>pw</zelp:secret>", true, false);
    EXPECT_FALSE(payload.getEncodeError().ok());
    EXPECT_EQ("", payload.getValue());
    EXPECT_EQ(std::string::npos, write(payload).find("cHc"));
}

TEST_F(ZelpEnvelopeTest, ClientServerTimes) {
    EXPECT_EQ(
        "<zelp:clientservertimes><zelp:clienttime>7</zelp:clienttime><zelp:servertime>1000</zelp:servertime>"
        "</zelp:clientservertimes>",
        write(ClientServerTimes(zelpNamespacePrefix(), 7, 1000)));
    struct Case {
        const char* text;
        bool ok;
    };
    const Case cases[] = {
        {"<zelp:clientservertimes><zelp:servertime>2</zelp:servertime><zelp:clienttime>1</zelp:clienttime>"
         "</zelp:clientservertimes>",
         true},
        {"<zelp:clientservertimes><zelp:clienttime>1</zelp:clienttime></zelp:clientservertimes>", false},
        {"<zelp:clientservertimes><zelp:clienttime/><zelp:servertime>2</zelp:servertime></"
         "zelp:clientservertimes>",
         false},
    };
    for (const Case& c : cases) {
        ClientServerTimes times(zelpNamespacePrefix());
        EXPECT_EQ(c.ok, read(c.text, times)) << c.text;
    }
}

// The header as the device writes it: versions, languages when there are
// any, and the times only encrypted.
TEST_F(ZelpEnvelopeTest, RequestHeaderTable) {
    struct Case {
        const char* what;
        std::vector<std::string> appLanguages;
        const char* platformLanguage;
        const char* languages;  // the "preferredlanguages" element, or ""
    };
    const Case cases[] = {
        {"platform language only",
         {},
         "en-US",
         "<zelp:preferredlanguages><zelp:platformselectedlanguages><zelp:language><zelp:index>0</zelp:index>"
         "<zelp:bcp47>en-US</zelp:bcp47></zelp:language></zelp:platformselectedlanguages>"
         "</zelp:preferredlanguages>"},
        {"application languages only",
         {"de-DE", "en-GB"},
         "",
         "<zelp:preferredlanguages><zelp:appselectedlanguages><zelp:language><zelp:index>0</zelp:index>"
         "<zelp:bcp47>de-DE</zelp:bcp47></zelp:language><zelp:language><zelp:index>1</zelp:index>"
         "<zelp:bcp47>en-GB</zelp:bcp47></zelp:language></zelp:appselectedlanguages></"
         "zelp:preferredlanguages>"},
        {"neither", {}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        test::ZelpLibStandIn device(folder,
                                    std::string(kEnvelopeProvisioning) + "language=" + c.platformLanguage + "\n");
        ASSERT_TRUE(device.getSystemData()->setUILanguages(c.appLanguages).ok());
        PingRequest ping(&device, std::string(), true);
        EmptyResponse response(zelpNamespacePrefix(), &device);
        ping.prepare(response);
        const std::string text = write(ping);
        const std::string start =
            "<zelp:request xmlns:zelp=\"http://www.quorvex.com/eds/zelp/2.16\"><zelp:header>"
            "<zelp:sdkversion>2013.2.64</zelp:sdkversion><zelp:softwareversion>7.1"
            "</zelp:softwareversion><zelp:uiversion/><zelp:certificationversion>3"
            "</zelp:certificationversion>" +
            std::string(c.languages) + "<zelp:payload compressed=\"false\" encrypted=\"true\">";
        EXPECT_EQ(0u, text.find(start)) << text;
        EXPECT_NE(std::string::npos, text.find("</zelp:payload></zelp:header><zelp:ping/></zelp:request>"))
            << text;
        EXPECT_TRUE(ping.takeWriteError().ok());
    }
}

// Every attempt has a new context and client request id; a request for no
// account uses the device's keys, another the current account.
TEST_F(ZelpEnvelopeTest, PrepareRenewsTheAttemptState) {
    PingRequest ping(&lib, std::string(), true);
    EmptyResponse response(zelpNamespacePrefix(), &lib);
    ping.prepare(response);
    const auto first = ping.getSecurityContext();
    const std::string firstId = ping.getClientRequestId();
    ping.prepare(response);
    EXPECT_NE(first, ping.getSecurityContext());
    EXPECT_NE(firstId, ping.getClientRequestId());
    EXPECT_EQ(ping.getClientRequestId(), response.getClientRequestId());
    EXPECT_EQ(ping.getSecurityContext(), response.getSecurityContext());
    EXPECT_EQ("", ping.getAccount());

    PingRequest versioned(&lib, "acct", false);
    EXPECT_EQ("acct", versioned.getAccount());
    const ZelpRequest other(&lib, "ping", "", "2.17");
    EXPECT_EQ("http://www.quorvex.com/eds/zelp/2.17", other.getAttribute("xmlns:zelp"));
}

// Responses as the service may send them: order, extra and missing
// elements, and what the transaction result becomes.
TEST_F(ZelpEnvelopeTest, ResponseReadingTable) {
    const std::string times = header(8, 1700000000);
    const std::string failure =
        "<zelp:result><zelp:status><zelp:success>false</zelp:success><zelp:error><zelp:code>77</zelp:code>"
        "<zelp:description>no</zelp:description><zelp:actionid>12</zelp:actionid></zelp:error></zelp:status>"
        "</zelp:result>";
    std::string withoutMaxLogSize = kParameters;
    withoutMaxLogSize.erase(withoutMaxLogSize.find("<zelp:maxlogsize>"),
                            strlen("<zelp:maxlogsize>5000</zelp:maxlogsize>"));
    struct Case {
        const char* what;
        std::string body;
        bool parses;
        const char* result;  // of a valid response
    };
    const Case cases[] = {
        {"document order", kSuccess + times + kParameters, true, "OK"},
        {"reversed order", kParameters + times + kSuccess, true, "OK"},
        {"an unknown element", kSuccess + std::string("<zelp:extra>1</zelp:extra>") + times + kParameters,
         true, "OK"},
        {"no parameters", kSuccess + times, false, ""},
        {"parameters without maxlogsize", kSuccess + times + withoutMaxLogSize, false, ""},
        {"no response header", kSuccess + std::string(kParameters), false, ""},
        {"failure with stale credentials", failure + times + kParameters, true,
         "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed ZVErr_ZELP_StaleCredentials"},
        {"status without success needs an error",
         "<zelp:result><zelp:status/></zelp:result>" + times + kParameters, false, ""},
        {"failure without reason or user text",
         "<zelp:result><zelp:status><zelp:error><zelp:code>5</zelp:code><zelp:description/>"
         "<zelp:actionid>2</zelp:actionid></zelp:error></zelp:status></zelp:result>" +
             times + kParameters,
         true, "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseFailed"},
        {"error without an action id",
         "<zelp:result><zelp:status><zelp:error><zelp:code>5</zelp:code><zelp:description/></zelp:error>"
         "</zelp:status></zelp:result>" +
             times + kParameters,
         false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyResponse response(zelpNamespacePrefix(), &lib);
        response.setSecurityContext(context);
        response.setTransactionInfo("ping", "https://control.test");
        const bool parsed = read("<zelp:response>" + c.body + "</zelp:response>", response);
        ASSERT_EQ(c.parses, parsed);
        if (!parsed) {
            EXPECT_EQ("ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure",
                      stackNames(response.getTransactionResult()));
            continue;
        }
        EXPECT_EQ(8u, response.getClientTime());
        EXPECT_EQ(1700000000u, response.getServerTime());
        response.setValid();
        EXPECT_EQ(c.result, stackNames(response.getTransactionResult()));
    }
}

TEST_F(ZelpEnvelopeTest, ServerErrorFields) {
    EmptyResponse response(zelpNamespacePrefix(), &lib);
    response.setSecurityContext(context);
    ASSERT_TRUE(
        read("<zelp:response><zelp:result method=\"m\"><zelp:status><zelp:success>false</zelp:success>"
             "<zelp:error><zelp:actionid>7</zelp:actionid><zelp:code>4294967295</zelp:code>"
             "<zelp:description>moved</zelp:description><zelp:zelpendpoint>https://b.test</zelp:zelpendpoint>"
             "<zelp:usertext><zelp:text>hi</zelp:text></zelp:usertext><zelp:reasoncode>9</zelp:reasoncode>"
             "</zelp:error></zelp:status></zelp:result>" +
                 header(1, 2) + kParameters + "</zelp:response>",
             response));
    const auto error = response.getServerError();
    ASSERT_TRUE(error);
    EXPECT_EQ(7, error->actionId.getValue());
    EXPECT_EQ(4294967295u, error->code.getValue());
    EXPECT_EQ(9u, error->reasonCode.getValue());
    EXPECT_EQ("https://b.test", error->endpoint.getValue());
    // "usertext" without "bcp47" is ignored.
    EXPECT_EQ("", error->userText.text.getValue());
    EXPECT_EQ("m", response.getResultMethod());
    response.setValid();
    const ZVErr result = response.getTransactionResult();
    EXPECT_EQ(
        "(ZVErr_ZELP_ResponseFailed:actionid=7,zelperr=-1),"
        "(ZVErr_ZELP_RequestFailed:transaction=,endpoint=,clientreqid=)",
        result.toString());
    EXPECT_EQ(4294967295, result.find(ZVErr_ZELP_ResponseFailed)->toVariant()["zelperr"].integer());
}

// Failures that happen before or around the answer.
TEST_F(ZelpEnvelopeTest, TransactionResultTable) {
    struct Case {
        const char* what;
        ZVErr transport;
        ZVErr responseError;
        const char* result;
    };
    ZVErr withRecord(ZVErr_NetworkError);
    withRecord.pushError(new ZelpError("ping", "https://a", "1"));
    const Case cases[] = {
        {"registration required", ZVErr(ZVErr_ZELP_RegistrationRequired), ZVErr(),
         "ZVErr_ZELP_RegistrationRequired ZVErr_ZELP_RequestFailed"},
        {"a record is not added twice", withRecord, ZVErr(), "ZVErr_NetworkError ZVErr_ZELP_RequestFailed"},
        {"times that do not match", ZVErr(), ZVErr(ZVErr_ZELP_MismatchedServerClientTime),
         "ZVErr_ZELP_MismatchedServerClientTime ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure"},
        {"nothing read", ZVErr(), ZVErr(), "ZVErr_ZELP_RequestFailed ZVErr_ZELP_ResponseParseFailure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EmptyResponse response(zelpNamespacePrefix(), &lib);
        response.setTransportError(c.transport);
        response.setResponseError(c.responseError);
        EXPECT_EQ(c.result, stackNames(response.getTransactionResult()));
    }
}

// The parameters reach the system data, the certificate values persisted;
// optional groups take their defaults; the log level word is exact.
TEST_F(ZelpEnvelopeTest, ParametersApplyTable) {
    struct Case {
        const char* what;
        std::string replace;  // replaces the log level element
        std::string append;   // added at the end
        int32_t level;
        bool instrumentation;
        const char* events;
        bool invalidLevelLogged;
    };
    const Case cases[] = {
        {"debug", "<zelp:loglevel>debug</zelp:loglevel>", "", 20, true, "", false},
        {"capital letter: the level stays unset", "<zelp:loglevel>Warn</zelp:loglevel>", "", 0, true, "",
         true},
        {"instrumentation off, no events", "<zelp:loglevel>trace</zelp:loglevel>",
         "<zelp:instrumentationparams><zelp:enabled>false</zelp:enabled></zelp:instrumentationparams>", 10,
         false, "", false},
        {"instrumentation with events", "<zelp:loglevel>fatal</zelp:loglevel>",
         "<zelp:instrumentationparams><zelp:enabled>true</zelp:enabled><zelp:events>a,b</zelp:events>"
         "</zelp:instrumentationparams>",
         60, true, "a,b", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::TempDir folder;
        test::ZelpLibStandIn device(folder, kEnvelopeProvisioning);
        std::string text = kParameters;
        const std::string level = "<zelp:loglevel>debug</zelp:loglevel>";
        text.replace(text.find(level), level.size(), c.replace);
        text.insert(text.size() - strlen("</zelp:parameters>"), c.append);
        ZelpParameters parameters(zelpNamespacePrefix());
        ASSERT_TRUE(read(text, parameters));
        test::ScopedRecordingSink sink;
        parameters.applyTo(device);
        SystemData& d = *device.getSystemData();
        EXPECT_EQ(3, d.getRetryControl());
        EXPECT_EQ(30, d.getMinTimeout());
        EXPECT_EQ(90, d.getLogInterval());
        EXPECT_EQ(5000, d.getMaxLogSize());
        EXPECT_TRUE(d.getSendHeartbeats());
        EXPECT_EQ(45, d.getHeartbeatInterval());
        EXPECT_EQ(c.level, d.getLogLevel());
        EXPECT_EQ(c.instrumentation, d.getInstrumentationEnabled());
        EXPECT_EQ(c.events, d.getInstrumentationEvents());
        EXPECT_EQ(c.invalidLevelLogged,
                  sink->joined(TRACE_ZELP).find("Invalid log level [Warn]") != std::string::npos);
        // The certificate-status values survive a restart.
        device.restart();
        EXPECT_TRUE(device.getSystemData()->getCertStatusEnable());
        EXPECT_EQ(600u, device.getSystemData()->getCertPermissiveWindow());
        EXPECT_EQ(7u, device.getSystemData()->getCertVccFlushCache());
    }
}

class CountingListener : public config::SystemDataListener {
public:
    void dataChanged(config::SystemData::Parameter) override { ++changes; }
    int changes = 0;
};

TEST_F(ZelpEnvelopeTest, ApplyingTheSameParametersTwiceNotifiesOnce) {
    ZelpParameters parameters(zelpNamespacePrefix());
    ASSERT_TRUE(read(kParameters, parameters));
    parameters.applyTo(lib);
    auto listener = std::make_shared<CountingListener>();
    data().addListener(listener);
    parameters.applyTo(lib);
    data().removeListener(listener);
    EXPECT_EQ(0, listener->changes);
}

// The error records' two forms, as readers elsewhere rely on them.
TEST_F(ZelpEnvelopeTest, ErrorRecordForms) {
    struct Case {
        std::shared_ptr<ZVError> record;
        const char* text;
        const char* json;
    };
    const Case cases[] = {
        {std::make_shared<ZelpError>("", "", ""),
         "ZVErr_ZELP_RequestFailed:transaction=,endpoint=,clientreqid=",
         "{\"clientreqid\":\"\",\"endpoint\":\"\",\"errorcode\":\"ZVErr_ZELP_RequestFailed\","
         "\"transactionname\":\"\"}"},
        {std::make_shared<ZelpServerError>(255, 4294967295u),
         "ZVErr_ZELP_ResponseFailed:actionid=255,zelperr=-1",
         "{\"actionid\":255,\"errorcode\":\"ZVErr_ZELP_ResponseFailed\",\"zelperr\":4294967295}"},
        {std::make_shared<ZelpParseablePlainTextError>(int64_t(1) << 33, 8, 3000000000u, 0),
         "ZVErr_ZELP_ParseablePlainTextResponse:serverTime=8589934592,actionId=8,serverErrorCode=-1294967296,"
         "reasonCode=0",
         "{\"actionId\":8,\"errorcode\":\"ZVErr_ZELP_ParseablePlainTextResponse\",\"reasonCode\":0,"
         "\"serverErrorCode\":3000000000,\"serverTime\":8589934592}"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.text, c.record->toString());
        EXPECT_EQ(c.json, c.record->toJSON());
    }
    ZVErr both;
    both.pushError(new ZelpError("t", "e", "c"));
    both.pushError(new ZelpServerError(4, 1));
    EXPECT_EQ(
        "(ZVErr_ZELP_ResponseFailed:actionid=4,zelperr=1),(ZVErr_ZELP_RequestFailed:transaction=t,endpoint=e,"
        "clientreqid=c)",
        both.toString());
    EXPECT_EQ("t",
              std::dynamic_pointer_cast<ZelpError>(both.find(ZVErr_ZELP_RequestFailed))->transactionName);
}

TEST_F(ZelpEnvelopeTest, IdentityAndTickets) {
    EXPECT_EQ("<zelp:quorvexidpair><zelp:quorvexid>a</zelp:quorvexid></zelp:quorvexidpair>",
              write(QuorvexID(zelpNamespacePrefix(), "a", "")));
    QuorvexID back(zelpNamespacePrefix());
    EXPECT_FALSE(read(write(QuorvexID(zelpNamespacePrefix(), "a", "")), back));
    EXPECT_EQ("<zelp:cticket expiration=\"0\">t</zelp:cticket>",
              write(CTicketEntity(zelpNamespacePrefix(), "t", 0)));
    struct Case {
        const char* attribute;
        uint64_t expiration;
    };
    const Case cases[] = {{" expiration=\"18446744073709551615\"", UINT64_MAX},
                          {" expiration=\"99999999999999999999\"", UINT64_MAX},
                          {"", 0},
                          {" expiration=\"x1\"", 0},
                          {" expiration=\"1700000000\"", 1700000000}};
    for (const Case& c : cases) {
        CTicketEntity ticket(zelpNamespacePrefix());
        ASSERT_TRUE(read(std::string("<zelp:cticket") + c.attribute + ">T</zelp:cticket>", ticket));
        EXPECT_EQ(c.expiration, ticket.getExpiration()) << c.attribute;
        EXPECT_EQ(std::vector<unsigned char>{'T'}, ticket.getValue());
    }
}

}  // namespace
}  // namespace zelp
}  // namespace quorvex
