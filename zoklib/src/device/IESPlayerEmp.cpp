#include "IESPlayerEmp.h"

#include <mutex>

namespace quorvex {
namespace device {
namespace esplayer {

namespace {

std::mutex factoryLock;

IESPlayerEmp::Factory& factory() {
    static IESPlayerEmp::Factory current;
    return current;
}

}  // namespace

std::unique_ptr<IESPlayerEmp> IESPlayerEmp::create() {
    Factory make;
    {
        std::lock_guard<std::mutex> lock(factoryLock);
        make = factory();
    }
    // Without a plug-in adapter in the build the owners go on without a
    // connection, as they do when the adapter cannot be made.
    return make ? make() : nullptr;
}

void IESPlayerEmp::setFactory(Factory replacement) {
    std::lock_guard<std::mutex> lock(factoryLock);
    factory() = std::move(replacement);
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
