#ifndef JSONLINES_JSONLINEINPUT_H
#define JSONLINES_JSONLINEINPUT_H

#include <json/json.h>

#include <istream>
#include <limits>
#include <memory>
#include <string>

namespace jsonlines {

// Reads the next command line: a JSON object of at most maxLine bytes.
// False at the end of input; otherwise true, with the command, or with the
// problem ("line too long", "not a JSON object") and a null command. The
// rest of an overlong line is skipped, never held.
inline bool readCommand(std::istream& in, size_t maxLine, Json::Value& command, std::string& problem) {
    command = Json::Value();
    problem.clear();
    std::unique_ptr<char[]> buffer(new char[maxLine]);
    in.getline(buffer.get(), static_cast<std::streamsize>(maxLine));
    if (in.fail() && !in.eof() && in.gcount() == static_cast<std::streamsize>(maxLine - 1)) {
        in.clear();
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
        problem = "line too long";
        return true;
    }
    if (!in) return false;
    const std::string line(buffer.get());
    Json::CharReaderBuilder builder;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    std::string errors;
    if (!reader->parse(line.data(), line.data() + line.size(), &command, &errors) || !command.isObject()) {
        command = Json::Value();
        problem = "not a JSON object";
    }
    return true;
}

}  // namespace jsonlines

#endif
