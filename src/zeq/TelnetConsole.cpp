#include "TelnetConsole.h"

#include <mutex>
#include <utility>

#include "TelnetServer.h"

namespace quorvex {
namespace zeq {
namespace {

// The console the device runs: the telnet server, on the loopback address.
class TelnetServerConsole : public TelnetConsole {
public:
    explicit TelnetServerConsole(int port) : m_server(std::make_shared<net::TelnetServer>(port)) {
        m_server->Start();
    }
    void stop() override { m_server->stop(); }

private:
    std::shared_ptr<net::TelnetServer> m_server;
};

struct FactorySlot {
    std::mutex mutex;
    TelnetConsole::Factory factory;
};

FactorySlot& factorySlot() {
    static FactorySlot slot;
    return slot;
}

}  // namespace

std::shared_ptr<TelnetConsole> TelnetConsole::start(int port) {
    Factory factory;
    {
        std::lock_guard<std::mutex> lock(factorySlot().mutex);
        factory = factorySlot().factory;
    }
    if (factory) return factory(port);
    if (port <= 0 || port > 65535) return std::shared_ptr<TelnetConsole>();
    return std::make_shared<TelnetServerConsole>(port);
}

void TelnetConsole::setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(factorySlot().mutex);
    factorySlot().factory = std::move(factory);
}

}  // namespace zeq
}  // namespace quorvex
