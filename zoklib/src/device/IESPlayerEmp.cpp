#include "IESPlayerEmp.h"

#include <mutex>
#include <new>

#include "ESPlayerEmpConnection.h"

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
    if (make) return make();
    return std::unique_ptr<IESPlayerEmp>(new (std::nothrow) ESPlayerEmpConnection);
}

void IESPlayerEmp::setFactory(Factory replacement) {
    std::lock_guard<std::mutex> lock(factoryLock);
    factory() = std::move(replacement);
}

}  // namespace esplayer
}  // namespace device
}  // namespace quorvex
