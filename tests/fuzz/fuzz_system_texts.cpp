// The system services' readings of outside text: the secure-store reply of
// the system plug-in (its reading and writing must give back what they read),
// the local-content notifier's record, and the procfs and resolver files of
// the network monitor.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FileSystem.h"
#include "NetworkMonitor.h"

using quorvex::device::FileSystem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const FileSystem::StoreMap map = FileSystem::parseStoreText(text);
    if (FileSystem::parseStoreText(FileSystem::storeText(map)) != map) std::abort();

    unsigned char record[132] = {0};
    std::memcpy(record, data, size < sizeof record ? size : sizeof record);
    int32_t action = 0;
    std::string path;
    if (FileSystem::parseNotifierRecord(record, action, path) &&
        (path.size() >= 128 || path.find('\0') != std::string::npos))
        std::abort();

    FileSystem::NetworkMonitor::ipv6Addresses(text, "eth0");
    FileSystem::NetworkMonitor::carriesDefaultRoute(text, "eth0");
    return 0;
}
