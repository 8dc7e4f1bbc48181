#include "ZEQCommandHandler.h"

#include <sstream>

#include "ConfigurationOption.h"
#include "IZokLib.h"
#include "Log.h"
#include "StringTokenizer.h"
#include "ZvObject.h"

namespace quorvex {
namespace zeq {
namespace {

using base::Log;
using base::Variant;

// A file name without any folder part: no "/", and not "." or "..".
bool isPlainFileName(const std::string& name) {
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

void logStatus(ZEQ& hub) {
    Log::warn(TRACE_ZEQ, "LOGFILE: %s [%d]", hub.logFileName().c_str(), ZEQ::logFileMarks());
}

}  // namespace

bool ZEQ::CommandHandler::handleCommand(const std::string& line, std::string& reply) {
    const bool logFile = line.compare(0, 8, "/logfile") == 0;
    const bool object = line.compare(0, 9, "/zeq zoka") == 0;
    if (!logFile && !object) return false;
    ZEQ* hub = ZEQ::instance();
    if (!hub) return false;
    if (logFile)
        logFileCommand(*hub, line);
    else
        objectCommand(*hub, line, reply);
    return true;
}

std::vector<std::string> ZEQ::CommandHandler::splitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    const auto endWord = [&] {
        if (!word.empty()) words.push_back(word);
        word.clear();
    };
    size_t i = 0;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ' ' || c == '\t') {
            endWord();
            ++i;
        } else if (c == '"') {
            endWord();
            const size_t close = line.find('"', i + 1);
            if (close == std::string::npos) {
                words.push_back(line.substr(i));
                return words;
            }
            words.push_back(line.substr(i, close - i + 1));
            i = close + 1;
        } else {
            word += c;
            ++i;
        }
    }
    endWord();
    return words;
}

void ZEQ::CommandHandler::logFileCommand(ZEQ& hub, const std::string& line) {
    std::vector<std::string> words;
    base::StringTokenizer::tokenize(line, words, " ");
    if (words.size() < 2) {
        logStatus(hub);
    } else if (words[1] == "mark") {
        Log::warn(TRACE_ZEQ, "** LOGFILE MARK *** [%d] (%s)", ZEQ::nextLogFileMark(), line.c_str());
    } else if (words[1] == "clear") {
        hub.clearLogFile();
    } else if (!isPlainFileName(words[1]) ||
               !hub.openLogFile(ZEQ::logDirectory() + "/" + words[1], ZEQ::New)) {
        // Console users name new files in the log folder only: what the
        // device keeps there is never written into or emptied.
        logStatus(hub);
    }
}

void ZEQ::CommandHandler::objectCommand(ZEQ& hub, const std::string& line, std::string& reply) {
    const std::vector<std::string> words = splitWords(line);
    if (words.size() < 3) {
        reply += "usage: zeq <object> <method|property> [arguments|value]";
        return;
    }
    const std::string& path = words[1];
    const std::string& member = words[2];
    const std::shared_ptr<ZvObject> object = hub.findObject(path);
    if (!object) {
        reply += "zeq: could not find object " + path;
        return;
    }
    const int property = object->findProperty(member);
    if (property >= 0) {
        if (words.size() == 3) {
            Variant value;
            if (object->getProperty(property, &value))
                reply += "zeq: " + path + "." + member + " = " +
                         (object->isConfidentialProperty(property) && !ZokConfiguration::consoleTrusted
                              ? std::string(base::ConfigurationOption::hiddenText)
                              : value.toString(true));
            else
                reply += "zeq: failed to get property " + path + "." + member;
        } else if (words.size() == 4) {
            Variant request;
            request["object"] = path;
            request["property"] = member;
            std::istringstream json(words[3]);
            request["value"] = Variant::fromJSON(json);
            reply += "zeq: set property " + path + "." + member;
            hub.postRequest(Request(request, 0));
        } else {
            reply += "zeq: too many arguments (try fewer)";
        }
        return;
    }
    for (int i = 0; i < object->methodCount(); ++i) {
        const ZvObject::MethodInfo& method = object->methods()[i];
        if (member != method.name) continue;
        Variant request;
        request["object"] = path;
        request["method"] = member;
        for (size_t j = 0; j < method.arguments.size() && 3 + j < words.size(); ++j)
            request[method.arguments[j]] = words[3 + j];
        reply += "zeq: invoke method " + path + "." + member + "()";
        hub.postRequest(Request(request, 0));
        return;
    }
    reply += "zeq: unhandled command " + line;
}

}  // namespace zeq
}  // namespace quorvex
