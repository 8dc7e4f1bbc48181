#ifndef QUORVEX_ZOKLOG_TESTS_REPORTRECORDS_H
#define QUORVEX_ZOKLOG_TESTS_REPORTRECORDS_H

#include <string>
#include <vector>

#include "LogRecorder.h"

namespace quorvex {
namespace test {

// A structured record as one line, "type level key=value ..." with keys in
// byte order; the identifiers every structured record carries are left out.
inline std::string recordLine(const base::Log::Message& record) {
    std::string line = record.type + " " + std::to_string(record.level);
    for (const auto& tag : record.tags) {
        if (tag.first == "xid" || tag.first == "appid" || tag.first == "sessionid" || tag.first == "sdkver")
            continue;
        line += " " + tag.first + "=" + tag.second;
    }
    return line;
}

// The structured records among what a sink received, one line each.
inline std::vector<std::string> recordLines(const RecordingSink& sink) {
    std::vector<std::string> lines;
    for (const base::Log::Message& record : sink.records())
        if (!record.type.empty()) lines.push_back(recordLine(record));
    return lines;
}

// The records of one type.
inline std::vector<base::Log::Message> recordsOfType(const RecordingSink& sink, const std::string& type) {
    std::vector<base::Log::Message> found;
    for (const base::Log::Message& record : sink.records())
        if (record.type == type) found.push_back(record);
    return found;
}

}  // namespace test
}  // namespace quorvex

#endif
