#include "CertStatusContext.h"

#include <cstdarg>

#include "Log.h"
#include "StringFormatter.h"
#include "TraceArea.h"

using quorvex::base::Log;

void CertStatusContext::sendRecord(const CertStatusFields& fields, int kind, const char* format, ...) const {
    if (!reportEvents) return;
    Log::Message record;
    if (format && *format) {
        va_list arguments;
        va_start(arguments, format);
        record.text = quorvex::base::StringFormatter::vformat(format, arguments);
        va_end(arguments);
    }
    record.area = &TRACE_CRLOCSP;
    record.tags = fields;
    switch (kind) {
        case RECORD_UNTRUSTED:
        case RECORD_ERROR:
            record.level = 50;
            record.type = "certstatuserror";
            break;
        case RECORD_INFO:
            record.level = 30;
            record.type = "certstatusinfo";
            break;
        default:
            record.level = 10;
            break;
    }
    record.send();
}

namespace {

struct EventTags {
    const char* errreason;
    const char* cache;
    bool revoked;
    int record;  // -1 none
};

const EventTags EVENTS[] = {
    {"crlpointparsing", nullptr, false, -1},
    {"crlissuernosign", nullptr, false, -1},
    {"crlissuernosign", nullptr, false, -1},
    {"crldownload", nullptr, false, -1},
    {"crlvalidation", nullptr, false, -1},
    {"crlrevoked", "none", true, RECORD_ERROR},
    {"ocsppointparsing", nullptr, false, -1},
    {"ocspdownload", nullptr, false, -1},
    {"ocspvalidate", nullptr, false, -1},
    {"ocsprespondercheck", nullptr, false, -1},
    {"ocspresponderrecursivecheck", nullptr, false, -1},
    {"ocsprespondercrlrevoked", nullptr, false, -1},
    {"ocsprevoked", "none", true, RECORD_ERROR},
    {"ocspresponsefail", nullptr, false, -1},
    {nullptr, "foundinvcc", false, -1},
    {nullptr, "savedtovcc", false, RECORD_INFO},
    {nullptr, "foundincec", false, RECORD_ERROR},
    {nullptr, "savedtocec", false, RECORD_ERROR},
};

}  // namespace

void CertStatusContext::reportEvent(CertStatusFields& fields, int event) const {
    if (event < 0 || event > EVENT_PERSISTENT_FAILURE) return;
    if (event == EVENT_PERSISTENT_FAILURE) {
        CertStatusFields copy = fields;
        copy.emplace("nwerr", "revokedcert");
        copy["errreason"] = "certpewrevoked";
        copy["cache"] = "none";
        sendRecord(copy, RECORD_ERROR);
        return;
    }
    const EventTags& tags = EVENTS[event];
    if (tags.revoked) fields.emplace("nwerr", "revokedcert");
    if (tags.errreason) fields.emplace("errreason", tags.errreason);
    if (tags.cache) fields.emplace("cache", tags.cache);
    if (tags.record >= 0) sendRecord(fields, tags.record);
}

const quorvex::base::TraceArea& CertStatusContext::logArea() const {
    return reportEvents ? TRACE_CRLOCSP : TRACE_SSL;
}
