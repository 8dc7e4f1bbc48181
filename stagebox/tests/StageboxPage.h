#ifndef STAGEBOX_TESTS_STAGEBOXPAGE_H
#define STAGEBOX_TESTS_STAGEBOXPAGE_H

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "AVObjectSimulator.h"
#include "CPlAVObject.h"
#include "CPlugin.h"
#include "NPHost.h"
#include "StageboxEntries.h"
#include "WaitFor.h"
#include "npfunctions.h"

namespace stagebox {
namespace test {

// The plug-in, linked into the test, loaded by the stand-in browser, with
// the framework's simulated "AVObject" behind it.
class StageboxBrowser {
public:
    explicit StageboxBrowser(const std::vector<std::string>& settings = {}) : sim(settings) {
        host.attach(stageboxEntries());
        initialized = sim.started && host.initialize() == NPERR_NO_ERROR;
    }

    // A page with media objects of that type (and data, when given), one
    // per id, each 320 x 180.
    static npapihost::PageDescription page(const std::string& type, const std::string& data = std::string(),
                                           const std::vector<std::string>& ids = {"av"}) {
        npapihost::PageDescription description;
        for (const std::string& id : ids) {
            npapihost::PageObject object;
            object.id = id;
            object.type = type;
            object.data = data;
            object.hasData = !data.empty();
            object.width = 320;
            object.height = 180;
            description.objects.push_back(object);
        }
        return description;
    }

    bool open(const npapihost::PageDescription& description) {
        std::string error;
        const bool opened = host.openPage(description, error);
        EXPECT_TRUE(opened) << error;
        return opened;
    }

    // Runs what on the plug-in thread with the media object of an object.
    int run(const std::function<int(NSPlAVObject::CPlAVObject&)>& what, const std::string& id = "av") {
        int result = -1000;
        host.thread().call([&] {
            NPP npp = host.instance(id);
            CPlugin* plugin = npp ? static_cast<CPlugin*>(npp->pdata) : nullptr;
            if (plugin) result = what(*plugin->mediaObject());
        });
        return result;
    }

    // Whether the page still holds that object's instance.
    bool hasInstance(const std::string& id) {
        bool found = false;
        host.thread().call([&] { found = host.instance(id) != nullptr; });
        return found;
    }

    int controlState(const std::string& id = "av") {
        return run([](NSPlAVObject::CPlAVObject& object) { return object.controlState(); }, id);
    }

    int lastPlayState(const std::string& id = "av") {
        return run([](NSPlAVObject::CPlAVObject& object) { return object.lastPlayState(); }, id);
    }

    // Starts playback (the framework plays at the first poll) and waits
    // until the object runs and, unless the framework's events are held,
    // until the framework's "playing" has reached it: what the object does
    // later answers to the commands that follow, not to the start.
    bool startRunning(bool eventsHeld = false) {
        sim.set("avobject.polls", "1");
        run([](NSPlAVObject::CPlAVObject& object) { return object.Play(nullptr, 1); });
        const bool running = quorvex::test::waitFor(
            [&] {
                return controlState() == NSPlAVObject::CPlAVObject::CONTROL_RUNNING &&
                       (eventsHeld || lastPlayState() == NSPlAVObject::AVOBJECT_STATE_PLAYING);
            },
            10000);
        sim.set("avobject.polls", "");
        return running;
    }

    AVObjectSimulator sim;
    npapihost::NPHost host;
    bool initialized = false;
};

}  // namespace test
}  // namespace stagebox

#endif
