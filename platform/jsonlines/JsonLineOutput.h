#ifndef JSONLINES_JSONLINEOUTPUT_H
#define JSONLINES_JSONLINEOUTPUT_H

#include <json/json.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

namespace jsonlines {

// Writes one JSON line on standard output; lines written by different
// threads (completions, callbacks, answers) never interleave.
inline void emit(const Json::Value& value) {
    static std::mutex outputLock;
    // One writer and buffer per thread: making them costs more than a line.
    thread_local const std::unique_ptr<Json::StreamWriter> writer = [] {
        Json::StreamWriterBuilder builder;
        builder["indentation"] = "";
        // The values are built here and carry no comments to look for.
        builder["commentStyle"] = "None";
        return std::unique_ptr<Json::StreamWriter>(builder.newStreamWriter());
    }();
    thread_local std::ostringstream text;
    text.str(std::string());
    text.clear();
    writer->write(value, &text);
    text << '\n';
    const std::string line = text.str();
    std::lock_guard<std::mutex> hold(outputLock);
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

}  // namespace jsonlines

#endif
