#ifndef ZQBINDER_TESTS_IPCSUITE_H
#define ZQBINDER_TESTS_IPCSUITE_H

// A suite whose process is a client of a broker of its own, with peers
// built on the library that serve named objects.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "PCBinder.h"
#include "PCIPCThreadState.h"
#include "PCParcel.h"
#include "PCProcessState.h"
#include "PeerProcess.h"
#include "QZRMain.h"
#include "TestPaths.h"

class IpcSuite : public ::testing::Test {
protected:
    // The broker with these arguments, and this process in multi-process
    // mode on it.
    static void StartBroker(const std::vector<std::string>& args = {}) {
        if (!std::getenv("ZV_PRIVATE_NAMESPACES")) return;
        s_broker = new quorvex::test::PeerProcess;
        std::vector<std::string> argv{quorvex::test::programPath("zqbinderd")};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!s_broker->launch(argv) || s_broker->readLine(10000) != "ready") return;
        g_single = false;
        s_ready =
            QZR0400::PCProcessState::Create() != nullptr && QZR0400::PCProcessState::Self()->driverFd >= 0;
    }
    static void TearDownTestSuite() {
        delete s_broker;
        s_broker = nullptr;
    }
    void SetUp() override {
        if (!std::getenv("ZV_PRIVATE_NAMESPACES"))
            GTEST_SKIP() << "needs a network namespace of its own (root): the broker's address is fixed";
        ASSERT_TRUE(s_ready);
    }

    // A peer serving name; false when it did not come up.
    static bool StartPeer(quorvex::test::PeerProcess* peer, const std::string& name,
                          const std::vector<std::string>& options = {}) {
        std::vector<std::string> argv{quorvex::test::programPath("zqipc_peer"), "-zqbinder", name};
        argv.insert(argv.end(), options.begin(), options.end());
        if (!peer->launch(argv)) return false;
        // After the library's banner.
        for (int lines = 0; lines < 20; ++lines) {
            const std::string line = peer->readLine(10000);
            if (line == "ready") return true;
            if (line == "failed") return false;
        }
        return false;
    }
    static QZR0400::PCBinder_SP<QZR0400::PCBinder> GetService(const std::string& name) {
        QZR0400::PCParcel request, reply;
        const char descriptor[] = "zqbinder.os.IServiceManager";
        request.WriteString(descriptor, sizeof descriptor);
        request.WriteString(name.c_str(), static_cast<int>(name.size() + 1));
        if (QZR0400::PCIPCThreadState::Self()->transact(0, 1, request, &reply, 0) != 0)
            return QZR0400::PCBinder_SP<QZR0400::PCBinder>();
        return reply.ReadBinder();
    }

    static inline quorvex::test::PeerProcess* s_broker = nullptr;
    static inline bool s_ready = false;
};

#endif
