#ifndef QUORVEX_ZEQ_TELNETCONSOLE_H
#define QUORVEX_ZEQ_TELNETCONSOLE_H

#include <functional>
#include <memory>

namespace quorvex {
namespace zeq {

// The hub's handle on the telnet debug console: started on a port, stopped
// at hub shutdown, released at hub destruction. By default it is the telnet
// server; tests install a factory to watch what the hub starts.
class TelnetConsole {
public:
    typedef std::function<std::shared_ptr<TelnetConsole>(int port)> Factory;

    virtual ~TelnetConsole() = default;
    // Asks the server to stop; it stays owned until the hub is destroyed.
    virtual void stop() = 0;

    // A started console on the port: the installed factory's, else a telnet
    // server; empty when the factory starts none or the port is not a port.
    static std::shared_ptr<TelnetConsole> start(int port);
    // An empty factory removes the installed one.
    static void setFactory(Factory factory);
};

}  // namespace zeq
}  // namespace quorvex

#endif
