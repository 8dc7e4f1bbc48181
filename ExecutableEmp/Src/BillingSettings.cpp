#include "BillingSettings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "BillingJson.h"
#include "BillingLog.h"

namespace qox {

namespace {

constexpr off_t kMaxFile = 64 * 1024;

// The file's text; false (with the reason logged) when it may not be used.
bool readOwnFile(const std::string& path, std::string& text) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        BILLING_ERR("settings %s cannot be opened", path.c_str());
        return false;
    }
    struct stat status;
    bool usable = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    if (usable && (status.st_uid != ::geteuid() || (status.st_mode & 07777) != 0600)) {
        BILLING_ERR("settings %s refused: not the program user's own with mode 0600", path.c_str());
        usable = false;
    } else if (usable && status.st_size > kMaxFile) {
        BILLING_ERR("settings %s refused: larger than %ld bytes", path.c_str(), static_cast<long>(kMaxFile));
        usable = false;
    }
    if (usable) {
        char buffer[4096];
        ssize_t got;
        while ((got = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= size_t(kMaxFile))
            text.append(buffer, size_t(got));
        usable = got == 0 && text.size() <= size_t(kMaxFile);
        if (!usable) BILLING_ERR("settings %s cannot be read", path.c_str());
    }
    ::close(fd);
    return usable;
}

}  // namespace

BillingSettings BillingSettings::load(const std::string& path) {
    BillingSettings settings;
    std::string text;
    if (!readOwnFile(path, text)) return settings;
    Json::Value root;
    if (!BillingJson::parse(text, root) || !root.isObject()) {
        BILLING_ERR("settings %s are not a JSON object", path.c_str());
        return settings;
    }
    const std::pair<const char*, std::string*> fields[] = {
        {"productionUrl", &settings.productionUrl},
        {"productionUrl2", &settings.productionUrl2},
        {"sandboxUrl", &settings.sandboxUrl},
        {"keyPassphrase", &settings.keyPassphrase},
        {"sandboxTokenKey", &settings.sandboxTokenKey},
        {"sandboxTokenSecret", &settings.sandboxTokenSecret},
        {"productionTokenKey1", &settings.productionTokenKey1},
        {"productionTokenSecret1", &settings.productionTokenSecret1},
        {"productionTokenKey2", &settings.productionTokenKey2},
        {"productionTokenSecret2", &settings.productionTokenSecret2},
        {"timeWebServer1", &settings.timeWebServer1},
        {"timeWebServer2", &settings.timeWebServer2},
        {"timeNtpServer", &settings.timeNtpServer},
    };
    for (const auto& field : fields) {
        const BillingJson::Member member = BillingJson::member(root, field.first);
        if (member.kind == BillingJson::Member::TEXT)
            *field.second = member.text;
        else if (member.kind != BillingJson::Member::MISSING)
            BILLING_ERR("setting %s is not a text", field.first);
    }
    return settings;
}

}  // namespace qox
