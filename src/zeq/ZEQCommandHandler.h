#ifndef QUORVEX_ZEQ_ZEQCOMMANDHANDLER_H
#define QUORVEX_ZEQ_ZEQCOMMANDHANDLER_H

#include <string>
#include <vector>

#include "ConsoleSink.h"
#include "ZEQ.h"

namespace quorvex {
namespace zeq {

// The hub's debug-console commands, for the standard-input and telnet
// consoles:
//   /logfile                 logs the log file's name and the mark count
//   /logfile mark            logs a numbered mark with the whole line
//   /logfile clear           starts the hub's own log file again, empty
//   /logfile <name>          logs to that plain file name in the log folder,
//                            a file that does not exist yet
//   /zeq zoka... <member> [arguments | value]
//                            reads or sets a property, or calls a method;
//                            a confidential value reads as "<hidden>" unless
//                            the option "zeq-console-trusted" is set
class ZEQ::CommandHandler : public base::Log::ConsoleSink::CommandHandler {
public:
    bool handleCommand(const std::string& line, std::string& reply) override;

    // Words separated by blanks and tabs. A double quote starts a word that
    // runs to the next double quote, both quotes included; text touching an
    // opening quote is a word of its own, and scanning resumes right after
    // the closing one. An unclosed quote makes the rest of the line the last
    // word.
    static std::vector<std::string> splitWords(const std::string& line);

private:
    void logFileCommand(ZEQ& hub, const std::string& line);
    void objectCommand(ZEQ& hub, const std::string& line, std::string& reply);
};

}  // namespace zeq
}  // namespace quorvex

#endif
