#include "EpgRequestClient.h"

namespace {

thread_local std::string currentAddress;

}  // namespace

EpgRequestClient::EpgRequestClient(const std::string& address) {
    currentAddress = address;
}

EpgRequestClient::~EpgRequestClient() {
    currentAddress.clear();
}

std::string EpgRequestClient::current() {
    return currentAddress;
}
