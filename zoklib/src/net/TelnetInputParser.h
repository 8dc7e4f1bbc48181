#ifndef QUORVEX_NET_TELNETINPUTPARSER_H
#define QUORVEX_NET_TELNETINPUTPARSER_H

#include <cstddef>
#include <string>

namespace quorvex {
namespace net {

// What a telnet console client types, cut into the console's requests. It
// holds the input not yet processed and whether the client is in raw mode;
// it does no I/O, so every split of the input can be tested and fuzzed.
//
// In line mode a line ends at CR or LF (a CR LF pair leaves an empty line,
// which is skipped) and is matched by its first characters: "ClientHello ",
// "/level", "/raw", "/trace", else it is a console command. In raw mode
// everything typed is raw input until a "/", which ends raw mode and is
// consumed; what follows it is read as lines again. Telnet commands the
// client sends are not interpreted: they are text like any other.
class TelnetInputParser {
public:
    enum Kind {
        HELLO,      // text: the area specification; level: the level word, 0 for none
        LEVEL,      // level: the level named, 0 for none
        RAW,        // raw mode began
        TRACE,      // hasAreas: a specification (text) follows "/trace "
        COMMAND,    // text: the whole line, for the console commands
        RAW_INPUT,  // text: raw input as it arrived
        END_RAW     // raw mode ended; text: the raw input typed before the "/"
    };

    struct Item {
        Kind kind = COMMAND;
        std::string text;
        int level = 0;
        bool hasAreas = false;
    };

    // IAC DO LINEMODE, IAC WILL ECHO: sent when raw mode begins.
    static constexpr char RAW_BEGIN[] = "\xff\xfd\x22\xff\xfb\x01";
    // IAC WILL LINEMODE, IAC DO ECHO, IAC WONT SUPPRESS-GO-AHEAD: sent when it ends.
    static constexpr char RAW_END[] = "\xff\xfb\x22\xff\xfd\x01\xff\xfc\x03";
    // Unprocessed input beyond this (a line that never ends) is refused.
    static constexpr size_t kMaxInput = 65536;

    // Adds the bytes of one read up to its first NUL byte; the NUL and what
    // follows it in the same read are dropped. False, adding nothing, when
    // the unprocessed input would grow beyond kMaxInput.
    bool append(const char* data, size_t size);
    // Takes the next request from the input; false when the input holds no
    // complete line (in raw mode: no input at all).
    bool next(Item& item);

    bool rawMode() const { return m_raw; }
    size_t pending() const { return m_input.size(); }

private:
    std::string m_input;
    bool m_raw = false;
};

}  // namespace net
}  // namespace quorvex

#endif
