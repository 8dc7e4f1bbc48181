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
    return uid == 0 || uid == geteuid();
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

bool ZqUserLedger::Take(uid_t uid, Kind kind, size_t amount) {
    if (amount == 0) return true;
    if (amount > Room(uid, kind)) return false;
    m_users[uid].held[kind] += amount;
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
