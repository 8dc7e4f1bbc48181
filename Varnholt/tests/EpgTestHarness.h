#ifndef VARNHOLT_TESTS_EPGTESTHARNESS_H
#define VARNHOLT_TESTS_EPGTESTHARNESS_H

// Drives the plug-in in the test's own process as the web server would:
// one request object per call into the descriptor's handler, and a guide
// for the stand-in TV written from a few lines of C++.

#include <json/json.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>

#include "Container.h"
#include "EpgSQLPlugin.h"
#include "FakeTv.h"
#include "TempDir.h"

namespace epgtest {

class TestUri : public Container::Uri {
public:
    std::string file, query;
    std::string getFile() const override { return file; }
    std::string getQuery() const override { return query; }
};

class TestRequest : public Container::HttpRequest {
public:
    std::string method = "GET";
    std::map<std::string, std::string> variables{{"REMOTE_ADDR", "127.0.0.1"}, {"REMOTE_OWN", "1"}};
    TestUri uri;
    std::string pathInfo;
    std::string body;
    long long contentLength = -2;  // -2: the body's own length
    std::istringstream input;

    std::string getMethod() const override { return method; }
    bool getVariable(const std::string& name, std::string& value) const override {
        const auto found = variables.find(name);
        if (found == variables.end()) return false;
        value = found->second;
        return true;
    }
    const Container::Uri& getUri() const override { return uri; }
    std::istream& getInputStream() override { return input; }
    long long getContentLength() const override {
        return contentLength == -2 ? static_cast<long long>(body.size()) : contentLength;
    }
    std::string getPathInfo() const override { return pathInfo; }
};

class TestResponse : public Container::HttpResponse {
public:
    int status = 0;
    bool committed = false;
    std::map<std::string, std::string> headers;
    std::ostringstream body;
    void setHeader(const std::string& name, const std::string& value) override { headers[name] = value; }
    void setStatus(int value) override { status = value; }
    std::ostream& getOutputStream() override { return body; }
    void commitHeaders() override { committed = true; }
};

struct Answer {
    int status = 0;
    bool touched = false;
    bool raised = false;
    std::map<std::string, std::string> headers;
    std::string body;
    Json::Value json;  // the body parsed, when it is JSON

    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// Fills req as the server would for target (below "/ws/", with an optional
// "?query").
inline void prepare(TestRequest& req, const std::string& method, const std::string& target,
                    const std::string& body, const std::string& accept, const std::string& client,
                    const std::map<std::string, std::string>& variables) {
    req.method = method;
    const size_t question = target.find('?');
    req.pathInfo = target.substr(0, question);
    req.uri.file = "/ws/" + req.pathInfo;
    if (question != std::string::npos) req.uri.query = target.substr(question + 1);
    req.body = body;
    req.input.str(body);
    if (!accept.empty()) req.variables["HTTP_ACCEPT"] = accept;
    req.variables["REMOTE_ADDR"] = client;
    for (const auto& variable : variables) req.variables[variable.first] = variable.second;
}

// Text as a query value: every byte but letters and digits %-escaped.
inline std::string urlEscaped(const std::string& text) {
    std::string out;
    for (const unsigned char c : text) {
        if (std::isalnum(c)) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

// One request through the plug-in's handler. path is below "/ws/" with an
// optional "?query".
inline Answer request(const std::string& method, const std::string& target, const std::string& body = "",
                      const std::string& accept = "", const std::string& client = "127.0.0.1",
                      const std::map<std::string, std::string>& variables = {}) {
    TestRequest req;
    prepare(req, method, target, body, accept, client, variables);
    TestResponse response;
    Answer answer;
    try {
        handleEpgRequest(req, response);
    } catch (const Container::DomainException&) {
        answer.raised = true;
    }
    answer.status = response.status;
    answer.touched = response.committed || response.status != 0 || !response.headers.empty();
    answer.headers = response.headers;
    answer.body = response.body.str();
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(answer.body);
    if (!answer.body.empty() && answer.body[0] == '{')
        Json::parseFromStream(builder, text, &answer.json, &errors);
    return answer;
}

// What a GET's answer body was, kept as its length and its FNV-1a hash
// only, so that the test's own copies do not count in the process's memory.
struct Sent {
    int status = 0;
    uint64_t bytes = 0;
    uint64_t hash = 14695981039346656037ull;
};

class CountingResponse : public Container::HttpResponse, private std::streambuf {
public:
    Sent sent;
    CountingResponse() : m_stream(this) {}
    void setHeader(const std::string&, const std::string&) override {}
    void setStatus(int value) override { sent.status = value; }
    std::ostream& getOutputStream() override { return m_stream; }
    void commitHeaders() override {}

private:
    int_type overflow(int_type c) override {
        if (c == traits_type::eof()) return traits_type::not_eof(c);
        const char byte = traits_type::to_char_type(c);
        xsputn(&byte, 1);
        return c;
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        for (std::streamsize i = 0; i < count; ++i) {
            sent.hash = (sent.hash ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ull;
        }
        sent.bytes += static_cast<uint64_t>(count);
        return count;
    }
    std::ostream m_stream;
};

inline Sent send(const std::string& target, const std::string& accept = "",
                 const std::string& client = "127.0.0.1") {
    TestRequest req;
    prepare(req, "GET", target, "", accept, client, {});
    CountingResponse response;
    try {
        handleEpgRequest(req, response);
    } catch (const Container::DomainException&) {
    }
    return response.sent;
}

inline Answer get(const std::string& target) {
    return request("GET", target);
}

// Big-endian UTF-16 as the guide file's hex text.
inline std::string hex16(const std::u16string& text) {
    static const char* const digits = "0123456789abcdef";
    std::string hex;
    for (const char16_t unit : text)
        for (const int shift : {12, 8, 4, 0}) hex.push_back(digits[(unit >> shift) & 0xF]);
    return hex;
}

// A guide for the stand-in TV, built member by member.
class Guide {
public:
    explicit Guide(long long utc = 1780000000, int zoneMinutes = 60, bool dst = false) {
        m_guide["clock"]["utc"] = Json::Value::Int64(utc);
        m_guide["clock"]["zone_minutes"] = zoneMinutes;
        m_guide["clock"]["dst"] = dst;
        m_guide["channels"] = Json::Value(Json::arrayValue);
        m_guide["reminders"] = Json::Value(Json::arrayValue);
        m_guide["pvr"]["supported"] = true;
        m_guide["pvr"]["devices"] = 1;
        m_guide["pvr"]["formatted"] = true;
        m_guide["pvr"]["recordings"] = Json::Value(Json::arrayValue);
    }
    Json::Value& channel(int mode, int major, int minor, const std::u16string& name = u"Channel") {
        Json::Value c;
        c["mode"] = mode;
        c["major"] = major;
        c["minor"] = minor;
        c["name"] = hex16(name);
        c["service_type"] = 1;
        c["programs"] = Json::Value(Json::arrayValue);
        return m_guide["channels"].append(c);
    }
    // channels channels of TV mode 0, numbered from 1, each with a programme
    // an hour for a week from start.
    void week(int channels, long long start) {
        for (int c = 0; c < channels; ++c) {
            Json::Value& added = channel(0, c + 1, 0, u"Channel");
            for (int p = 0; p < 7 * 24; ++p)
                programme(added, p + 1, start + p * 3600, start + (p + 1) * 3600);
        }
    }
    static Json::Value& programme(Json::Value& channel, int event, long long start, long long end,
                                  const std::u16string& title = u"Programme") {
        Json::Value p;
        p["event"] = event;
        p["start"] = Json::Value::Int64(start);
        p["end"] = Json::Value::Int64(end);
        p["title"] = hex16(title);
        p["crids"] = Json::Value(Json::arrayValue);
        return channel["programs"].append(p);
    }
    Json::Value& root() { return m_guide; }
    // Writes the guide and loads it into the stand-in TV; empty or the error.
    std::string load(const quorvex::test::TempDir& folder, const std::string& name = "guide.json") {
        Json::StreamWriterBuilder builder;
        const std::string path = folder.write(name, Json::writeString(builder, m_guide));
        return tvapp::loadGuide(path);
    }

private:
    Json::Value m_guide;
};

// A TV control command built from JSON text; the answer parsed.
inline Json::Value tv(const std::string& command) {
    Json::Value answer;
    Json::CharReaderBuilder builder;
    std::string errors;
    std::istringstream text(tvapp::command(command));
    Json::parseFromStream(builder, text, &answer, &errors);
    return answer;
}

}  // namespace epgtest

#endif
