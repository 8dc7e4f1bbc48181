#ifndef ZQBINDERD_ZQUSERLEDGER_H
#define ZQBINDERD_ZQUSERLEDGER_H

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <utility>

namespace QZR0400 {

// What the broker holds on each user's behalf, and the bounds of every
// user but root and the broker's own: connections, descriptors (of begun
// messages, queued calls and returns, unsent answers), bytes (the same,
// what their descriptors pin, and requests waiting for a name), objects
// (nodes) and service names. Descriptors and connections of all users
// together leave a reserve of the broker's descriptor table for root and
// the broker's own user, who are counted but never refused; bytes,
// objects and names of the other users together have a total of their
// own. At a total, the user holding most of it gives way to a lighter one
// (see SetGiveWay). Used by the broker's one thread only.
class ZqUserLedger {
public:
    enum Kind { CONNECTIONS, DESCRIPTORS, BYTES, NODES, NAMES, KINDS };
    struct Limits {
        size_t perUser[KINDS] = {256, 1024, size_t{32} << 20, 4096, 1024};
        // Connections and descriptors all users hold together, beyond which
        // only root and the broker's own user are given more.
        size_t sharedDescriptors = SIZE_MAX;
        // Bytes, objects and names all users but root and the broker's own
        // hold together (connections and descriptors: the shared bound).
        // Their bytes are 112 MiB of the 128 MiB the broker holds for them
        // at most: the rest is for what is not itemised (the allocator's
        // overhead, the tables' nodes, a message on its way between a
        // sender's connection and a receiver's).
        size_t othersTotal[KINDS] = {SIZE_MAX, SIZE_MAX, size_t{112} << 20, 16384, 8192};
    };
    explicit ZqUserLedger(const Limits& limits) : m_limits(limits) {}
    ZqUserLedger(const ZqUserLedger&) = delete;
    ZqUserLedger& operator=(const ZqUserLedger&) = delete;

    // Root and the broker's own user.
    static bool Privileged(uid_t uid);
    // Asked, when a user within its own bound finds a total reached, to
    // give back at once what the user holding most of it (and more than
    // the asker would then) keeps unread: true when something was given
    // back. It may only give back, never take.
    using GiveWay = std::function<bool(uid_t heaviest, Kind kind)>;
    void SetGiveWay(GiveWay giveWay) { m_giveWay = std::move(giveWay); }
    // Takes amount of kind for uid: false, and nothing taken, when that
    // passes one of its bounds (after the heaviest user gave way, when it
    // could).
    bool Take(uid_t uid, Kind kind, size_t amount);
    void Give(uid_t uid, Kind kind, size_t amount);
    // How much more of kind uid may take (SIZE_MAX for root and the
    // broker's own user).
    size_t Room(uid_t uid, Kind kind) const;
    size_t Held(uid_t uid, Kind kind) const;
    // What all users hold together, root and the broker's own included.
    size_t Total(Kind kind) const { return m_all[kind]; }

    // What one thing the broker keeps holds for its user: given back when
    // the thing goes (it moves with it).
    class Hold {
    public:
        Hold() = default;
        Hold(ZqUserLedger* ledger, uid_t uid) : m_ledger(ledger), m_uid(uid) {}
        Hold(Hold&& other) noexcept { *this = std::move(other); }
        Hold& operator=(Hold&& other) noexcept;
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { Clear(); }
        // Holds amount of kind from now on, taking or giving back the
        // difference: false, and nothing changed, when more does not fit.
        bool Set(Kind kind, size_t amount);
        bool Add(Kind kind, size_t amount) { return Set(kind, m_amounts[kind] + amount); }
        size_t Amount(Kind kind) const { return m_amounts[kind]; }
        uid_t Uid() const { return m_uid; }
        void Clear();

    private:
        ZqUserLedger* m_ledger = nullptr;
        uid_t m_uid = 0;
        size_t m_amounts[KINDS] = {};
    };

private:
    struct User {
        size_t held[KINDS] = {};
    };
    // What counts towards kind's total: connections and descriptors share
    // theirs.
    size_t Weight(uid_t uid, Kind kind) const;
    // Whether the heaviest user of kind gave way so that uid may take amount.
    bool MadeRoom(uid_t uid, Kind kind, size_t amount);
    Limits m_limits;
    GiveWay m_giveWay;
    bool m_givingWay = false;
    std::map<uid_t, User> m_users;  // only users that hold something
    size_t m_sharedDescriptors = 0;
    size_t m_others[KINDS] = {};  // held by all users but root and the broker's own
    size_t m_all[KINDS] = {};
};

}  // namespace QZR0400

#endif
