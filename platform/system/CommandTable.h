#ifndef QUORVEX_PLATFORM_COMMANDTABLE_H
#define QUORVEX_PLATFORM_COMMANDTABLE_H

#include <map>
#include <mutex>
#include <string>

namespace quorvex {
namespace platform {

// The answers of the TV's system plug-in, one text per command
// ("getDeviceModel", "getLanguage", "isScreensaverOn", ...), read from a JSON
// object whose members are the commands: a string is the answer as it is, a
// boolean "true" or "false", an integer its decimal text. The injected
// device events may change an answer while the device runs (set). Any
// thread may call.
class CommandTable {
public:
    // Replaces the table by the file's; false with the reason, and the table
    // untouched, when the file cannot be read, is not a JSON object or holds
    // a member of another kind.
    bool load(const std::string& path, std::string& why);

    // The command's answer; false when the table does not know the command.
    bool answer(const std::string& command, std::string& text) const;
    void set(const std::string& command, const std::string& text);

private:
    mutable std::mutex m_mutex;
    std::map<std::string, std::string> m_answers;
};

}  // namespace platform
}  // namespace quorvex

#endif
