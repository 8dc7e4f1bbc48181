#ifndef VARNHOLT_TESTS_EPGHOSTONTHELAN_H
#define VARNHOLT_TESTS_EPGHOSTONTHELAN_H

// The guide's web server host as the TV runs it, for the hostile-client kit:
// a week of programmes on the stand-in TV, the host in a network namespace
// of its own listening on every address, and a LAN namespace joined to it by
// a veth link, its side holding the LAN's own address and the strangers'.

#include <string>
#include <vector>

#include "EpgTestHarness.h"
#include "NetNamespace.h"
#include "PeerProcess.h"
#include "TempDir.h"

namespace epgtest {

class EpgHostOnTheLan {
    // First made, last gone: the host stops, then the namespaces go, then
    // the guide's folder.
    quorvex::test::TempDir m_folder;

public:
    struct Link {
        std::string tvDevice, lanDevice;    // the veth pair's two ends
        std::string tvAddress, lanAddress;  // each end's own, in a /16
        std::vector<std::string> moreLanAddresses;
    };

    // Empty once the guide, the link and the host are up; else what failed.
    std::string start(int channels, const Link& link, const std::vector<std::string>& hostArguments = {}) {
        Guide guide;
        guide.week(channels, 1780000000);
        const std::string loaded = guide.load(m_folder);
        if (!loaded.empty()) return "the guide: " + loaded;
        std::string why;
        if (!tv.create(&why) || !lan.create(&why)) return "a namespace: " + why;
        if (!tv.link(link.tvDevice, link.tvAddress + "/16", lan, link.lanDevice, link.lanAddress + "/16"))
            return "the link between the namespaces";
        for (const std::string& address : link.moreLanAddresses)
            if (!lan.ip({"addr", "add", address + "/16", "dev", link.lanDevice}))
                return "the address " + address;
        std::vector<std::string> command = {"ip",         "netns",   "exec",
                                            tv.name(),    QUILBHOST, "--plugin",
                                            EPGSQLPLUGIN, "--tv",    m_folder.path() + "/guide.json",
                                            "--listen",   "0.0.0.0"};
        command.insert(command.end(), hostArguments.begin(), hostArguments.end());
        return host.start(command) ? "" : "the host did not start";
    }

    quorvex::test::NetNamespace tv, lan;
    quorvex::test::PeerProcess host;
};

}  // namespace epgtest

#endif
