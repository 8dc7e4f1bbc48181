#ifndef QUORVEX_PLATFORM_ZOKA401PLUGIN_H
#define QUORVEX_PLATFORM_ZOKA401PLUGIN_H

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "LinuxSystem.h"

namespace quorvex {
namespace platform {

// The TV's system plug-in "ZOKA401" and the "Screen" plug-in's stereo
// queries, played by the Linux device system: the secure store is its
// sealed map (so the store files stay readable by the test tools and
// survive a restart), the identity comes from its provisioning file and the
// device texts from its command table ("getDeviceModel", "getLanguage",
// "getFriendlyName", "isScreensaverOn", "Flag3DEffectSupport",
// "Flag3DTVConnect").
//
// Replies start with 'S' for success, 'E' for failure, then the text; the
// "Screen" answers are the bare numbers ("1", "0", "-1"), "E" for failure.
// Secure-store text: "key\nvalue\n" per entry, "\\" and "\n" inside escaped
// as "\\\\" and "\\n". Every command is recorded as "name p1" for tests.
// Any thread may call.
class Zoka401Plugin {
public:
    // dataDir: the Linux device system's folder; provisioningFile: empty
    // for none.
    explicit Zoka401Plugin(const std::string& dataDir, const std::string& provisioningFile = std::string());

    // plugin: "ZOKA401" or "Screen".
    std::string execute(const std::string& plugin, const std::string& command, const std::string& p1);

    // Fault knob: the command answers "E" from now on.
    void fail(const std::string& command);
    // The recorded commands in order.
    std::vector<std::string> calls() const;
    LinuxSystem& system() { return m_system; }

private:
    std::string answer(const std::string& plugin, const std::string& command, const std::string& p1);

    LinuxSystem m_system;
    mutable std::mutex m_mutex;
    std::set<std::string> m_failing;
    std::vector<std::string> m_calls;
};

}  // namespace platform
}  // namespace quorvex

#endif
