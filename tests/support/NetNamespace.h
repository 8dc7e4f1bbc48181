#ifndef QUORVEX_TEST_NETNAMESPACE_H
#define QUORVEX_TEST_NETNAMESPACE_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace test {

// A named network namespace (ip netns) of the test's own, with its loopback
// up, removed with everything in it when the object goes. Tests build
// controlled networks in them: unroutable addresses, black holes, chains of
// routers joined by veth pairs. Needs root (CAP_SYS_ADMIN and CAP_NET_ADMIN).
class NetNamespace {
public:
    NetNamespace() = default;
    ~NetNamespace();
    NetNamespace(const NetNamespace&) = delete;
    NetNamespace& operator=(const NetNamespace&) = delete;

    // False (with the reason) when this machine refuses namespaces.
    bool create(std::string* why = nullptr);
    // Why this process may not make network or mount namespaces (the kernel
    // refuses them to users other than root); empty when it may.
    static std::string refusal();
    const std::string& name() const { return m_name; }

    // Runs a command inside the namespace; true when it exited with 0.
    bool run(const std::vector<std::string>& argv) const;
    // Runs "ip" with the arguments in the namespace.
    bool ip(const std::vector<std::string>& args) const;
    // Drops every TCP segment sent from the namespace to the port
    // (nftables): a connect there never completes, as to a host that is
    // gone or whose SYNs a filter drops.
    bool dropTcpTo(uint16_t port) const;
    // Joins this namespace to another by a veth pair, named and addressed
    // (CIDR text such as "10.1.0.1/24") on each side, both ends up.
    bool link(const std::string& ownIf, const std::string& ownAddr, const NetNamespace& other,
              const std::string& otherIf, const std::string& otherAddr) const;

    // Moves the calling thread into a namespace for the object's life, then
    // back to where it was. Sockets keep the namespace they were made in.
    class Enter {
    public:
        explicit Enter(const NetNamespace& ns);
        ~Enter();
        Enter(const Enter&) = delete;
        Enter& operator=(const Enter&) = delete;
        bool ok() const { return m_ok; }

    private:
        int m_previous = -1;
        bool m_ok = false;
    };

private:
    std::string m_name;
};

}  // namespace test
}  // namespace quorvex

// Skips the running GoogleTest test, with the reason, where this process may
// not make namespaces; a refusal met after this check is a failure.
#define ZV_SKIP_WITHOUT_NAMESPACES()                                                     \
    do {                                                                                 \
        const std::string zvNamespaceRefusal = ::quorvex::test::NetNamespace::refusal(); \
        if (!zvNamespaceRefusal.empty()) GTEST_SKIP() << zvNamespaceRefusal;             \
    } while (0)

#endif
