#include "TelnetConsole.h"

#include <mutex>
#include <utility>

namespace quorvex {
namespace zeq {
namespace {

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
    return factory ? factory(port) : std::shared_ptr<TelnetConsole>();
}

void TelnetConsole::setFactory(Factory factory) {
    std::lock_guard<std::mutex> lock(factorySlot().mutex);
    factorySlot().factory = std::move(factory);
}

}  // namespace zeq
}  // namespace quorvex
