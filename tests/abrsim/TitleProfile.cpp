#include "TitleProfile.h"

#include "MediaFileDriver.h"
#include "MediaTitles.h"

namespace quorvex {
namespace test {

bool loadTitleProfile(const std::string& name, const std::string& mime, AbrTitle& title) {
    const std::vector<uint8_t> bytes = readTitle(name);
    if (bytes.empty()) return false;
    const std::shared_ptr<ase::IMediaFile> file = ase::makeMediaFile(mime);
    if (!file) return false;
    ase::MediaFileFeeder driver;
    driver.fetch = ase::MediaFileFeeder::fromMemory(std::string(bytes.begin(), bytes.end()));
    if (driver.run(*file) != 0) return false;
    std::shared_ptr<ase::MediaFragmentList> list;
    ase::TimeValue start = ase::TimeValue::ZERO;
    ase::TimeValue end = ase::TimeValue::ZERO;
    int64_t first = 0;
    if (!file->getIndex(list, start, end, first) || !list || list->empty()) return false;
    uint64_t totalBytes = 0;
    uint64_t totalMs = 0;
    for (const auto& fragment : *list) {
        totalBytes += fragment.size;
        totalMs += fragment.duration.ms();
    }
    if (totalBytes == 0 || totalMs == 0) return false;
    const double bytesPerMs = static_cast<double>(totalBytes) / static_cast<double>(totalMs);
    title.profile.clear();
    for (const auto& fragment : *list) {
        const uint64_t ms = fragment.duration.ms();
        if (ms == 0) continue;
        title.profile.push_back(
            {static_cast<uint32_t>(ms), fragment.size / (bytesPerMs * static_cast<double>(ms))});
    }
    title.profileName = name;
    return !title.profile.empty();
}

}  // namespace test
}  // namespace quorvex
