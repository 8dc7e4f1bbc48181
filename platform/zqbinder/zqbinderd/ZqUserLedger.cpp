#include "ZqUserLedger.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

namespace QZR0400 {

namespace {

bool Shared(ZqUserLedger::Kind kind) {
    return kind == ZqUserLedger::CONNECTIONS || kind == ZqUserLedger::DESCRIPTORS;
}

}  // namespace

bool ZqUserLedger::Privileged(uid_t uid) {
    static const uid_t own = geteuid();
    return uid == 0 || uid == own;
}

size_t ZqUserLedger::Held(uid_t uid, Kind kind) const {
    auto user = m_users.find(uid);
    return user == m_users.end() ? 0 : user->second.held[kind];
}

size_t ZqUserLedger::Room(uid_t uid, Kind kind) const {
    if (Privileged(uid)) return SIZE_MAX;
    auto left = [](size_t bound, size_t held) { return bound - std::min(bound, held); };
    const size_t own = std::min(left(m_limits.perUser[kind], Held(uid, kind)),
                                left(m_limits.othersTotal[kind], m_others[kind]));
    if (!Shared(kind)) return own;
    return std::min(own, left(m_limits.sharedDescriptors, m_sharedDescriptors));
}

size_t ZqUserLedger::Weight(uid_t uid, Kind kind) const {
    if (!Shared(kind)) return Held(uid, kind);
    return Held(uid, CONNECTIONS) + Held(uid, DESCRIPTORS);
}

bool ZqUserLedger::MadeRoom(uid_t uid, Kind kind, size_t amount) {
    if (!m_giveWay || m_givingWay) return false;
    // A user's own bound is its own: nobody gives way for it.
    const size_t own = m_limits.perUser[kind] - std::min(m_limits.perUser[kind], Held(uid, kind));
    if (amount > own) return false;
    uid_t heaviest = uid;
    size_t most = 0;
    for (const auto& user : m_users) {
        const size_t weight = Weight(user.first, kind);
        if (!Privileged(user.first) && weight > most) {
            heaviest = user.first;
            most = weight;
        }
    }
    // Never one user for another of its size: they would take turns.
    if (heaviest == uid || Weight(uid, kind) + amount >= most) return false;
    m_givingWay = true;
    const bool gave = m_giveWay(heaviest, kind);
    m_givingWay = false;
    return gave;
}

bool ZqUserLedger::Take(uid_t uid, Kind kind, size_t amount) {
    if (amount == 0) return true;
    while (amount > Room(uid, kind))
        if (!MadeRoom(uid, kind, amount)) return false;
    m_users[uid].held[kind] += amount;
    m_all[kind] += amount;
    if (Shared(kind)) m_sharedDescriptors += amount;
    if (!Privileged(uid)) m_others[kind] += amount;
    return true;
}

void ZqUserLedger::Give(uid_t uid, Kind kind, size_t amount) {
    auto user = m_users.find(uid);
    if (amount == 0 || user == m_users.end()) return;
    size_t& held = user->second.held[kind];
    amount = std::min(amount, held);
    held -= amount;
    m_all[kind] -= amount;
    if (Shared(kind)) m_sharedDescriptors -= amount;
    if (!Privileged(uid)) m_others[kind] -= amount;
    const size_t* all = user->second.held;
    if (std::all_of(all, all + KINDS, [](size_t count) { return count == 0; })) m_users.erase(user);
}

ZqUserLedger::Hold& ZqUserLedger::Hold::operator=(Hold&& other) noexcept {
    if (this == &other) return *this;
    Clear();
    m_ledger = other.m_ledger;
    m_uid = other.m_uid;
    std::copy(other.m_amounts, other.m_amounts + KINDS, m_amounts);
    std::fill(other.m_amounts, other.m_amounts + KINDS, 0);
    return *this;
}

bool ZqUserLedger::Hold::Set(Kind kind, size_t amount) {
    size_t& held = m_amounts[kind];
    if (!m_ledger || amount == held) return amount == held;
    if (amount > held) {
        if (!m_ledger->Take(m_uid, kind, amount - held)) return false;
    } else {
        m_ledger->Give(m_uid, kind, held - amount);
    }
    held = amount;
    return true;
}

void ZqUserLedger::Hold::Clear() {
    for (int kind = 0; kind < KINDS; ++kind) Set(static_cast<Kind>(kind), 0);
}

}  // namespace QZR0400
