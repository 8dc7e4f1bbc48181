// Parse and write throughput of the runtime's JSON code against jsoncpp on
// one generated document of about 10 MB (nested maps and arrays, strings
// with escapes and non-ASCII text, integers and doubles). Both writers write
// non-ASCII text as UTF-8 (jsoncpp's emitUTF8), so that they do the same
// work; the program says whether their texts are the same bytes.
//   scripts/build && build/bench/json_bench [megabytes] [rounds]
#include "JSONFormatter.h"
#include "JsonValue.h"
#include "Variant.h"

#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <sstream>
#include <string>

using quorvex::base::JSONFormatter;
using quorvex::base::JsonValue;
using quorvex::base::Variant;

namespace {

class DocumentMaker {
public:
    Variant record() {
        Variant value;
        value["id"] = static_cast<int64_t>(m_random());
        value["title"] = text(12);
        value["description"] = text(60);
        value["rating"] = std::uniform_real_distribution<double>(0, 5)(m_random);
        value["duration"] = pick(10000);
        value["available"] = pick(2) == 1;
        value["note"];
        for (int i = 0, n = pick(6); i < n; ++i) value["tags"][static_cast<size_t>(i)] = text(6);
        for (int i = 0, n = pick(4); i < n; ++i) {
            Variant& stream = value["streams"][static_cast<size_t>(i)];
            stream["bitrate"] = 100000 + pick(8000000);
            stream["url"] = "http://cdn.example.net/v/" + std::to_string(pick(1 << 30)) + "/seg?x=1&y=\"2\"";
            stream["gain"] = std::uniform_real_distribution<double>(-1e-3, 1e-3)(m_random);
            stream["size"][0u] = pick(4000);
            stream["size"][1u] = pick(3000);
        }
        return value;
    }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_random); }

    std::string text(int words) {
        static const char* const pieces[] = {
            "alpha",    "beta",        "gamma",     "\xC3\xA9t\xC3\xA9", "\xE6\x98\xA0\xE7\x94\xBB",
            "quote\"d", "back\\slash", "tab\there", "line\nbreak",       "\x01"};
        std::string result;
        for (int i = 0; i < words; ++i) {
            if (i) result += ' ';
            result += pieces[pick(10)];
        }
        return result;
    }

    std::mt19937_64 m_random{42};
};

double seconds(const std::function<void()>& work, int rounds) {
    double best = 1e30;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        work();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        best = std::min(best, elapsed.count());
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const double megabytes = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;

    DocumentMaker maker;
    Variant document;
    document["version"] = 3;
    for (size_t i = 0, total = 0; total < megabytes * 1e6; ++i) {
        Variant& group = document["groups"][i];
        group["name"] = "group " + std::to_string(i);
        for (size_t j = 0; j < 200; ++j) group["items"][j] = maker.record();
        total += JSONFormatter(0).format(group).size();
    }
    const std::string text = JSONFormatter(0).format(document);
    const double size = static_cast<double>(text.size()) / 1e6;

    Json::CharReaderBuilder readerBuilder;
    const std::unique_ptr<Json::CharReader> reader(readerBuilder.newCharReader());
    Json::Value jsoncppValue;
    std::string errors;
    if (!reader->parse(text.data(), text.data() + text.size(), &jsoncppValue, &errors)) {
        std::fprintf(stderr, "jsoncpp rejects the document: %s\n", errors.c_str());
        return 1;
    }
    Json::StreamWriterBuilder writerBuilder;
    writerBuilder["indentation"] = "";
    writerBuilder["precision"] = 15;
    writerBuilder["emitUTF8"] = true;

    Variant parsed;
    const double ourParse = seconds(
        [&] {
            std::istringstream in(text);
            parsed = Variant::fromJSON(in);
        },
        rounds);
    if (parsed["groups"].size() != document["groups"].size()) return 1;
    JsonValue tree;
    const double treeParse = seconds(
        [&] {
            tree = JsonValue();
            tree.parse(text);
        },
        rounds);
    if (!tree.isValid()) return 1;
    Json::Value jsoncppParsed;
    const double jsoncppParse = seconds(
        [&] {
            jsoncppParsed = Json::Value();
            reader->parse(text.data(), text.data() + text.size(), &jsoncppParsed, &errors);
        },
        rounds);

    std::string written;
    const double ourWrite = seconds([&] { written = JSONFormatter(0).format(parsed); }, rounds);
    std::string jsoncppWritten;
    const double jsoncppWrite =
        seconds([&] { jsoncppWritten = Json::writeString(writerBuilder, jsoncppValue); }, rounds);

    std::printf("document: %.2f MB, best of %d rounds\n", size, rounds);
    std::printf("parse  Variant::fromJSON   %8.1f MB/s\n", size / ourParse);
    std::printf("parse  JsonValue::parse    %8.1f MB/s\n", size / treeParse);
    std::printf("parse  jsoncpp CharReader  %8.1f MB/s\n", size / jsoncppParse);
    std::printf("write  JSONFormatter       %8.1f MB/s (%zu bytes)\n", size / ourWrite, written.size());
    std::printf("write  jsoncpp StreamWriter%8.1f MB/s (%zu bytes)\n", size / jsoncppWrite,
                jsoncppWritten.size());
    if (written == jsoncppWritten) {
        std::printf("the two writers' texts are the same bytes\n");
    } else {
        size_t at = 0;
        while (at < written.size() && at < jsoncppWritten.size() && written[at] == jsoncppWritten[at]) ++at;
        std::printf("the writers' texts differ first at byte %zu: ours \"%s\", jsoncpp \"%s\"\n", at,
                    written.substr(at > 20 ? at - 20 : 0, 40).c_str(),
                    jsoncppWritten.substr(at > 20 ? at - 20 : 0, 40).c_str());
    }
    std::printf("ratio  fromJSON time / jsoncpp parse time   %.2f (target <= 1)\n", ourParse / jsoncppParse);
    std::printf("ratio  JsonValue time / jsoncpp parse time  %.2f\n", treeParse / jsoncppParse);
    std::printf("ratio  JSONFormatter time / jsoncpp write   %.2f (target <= 1)\n", ourWrite / jsoncppWrite);
    return 0;
}
