#include "Admission.h"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace quorvex {
namespace net {

size_t Admission::countOf(const Source& source) const {
    return source.rank == Rank::Own && m_limits.perOwnSource ? m_limits.perOwnSource : m_limits.perSource;
}

void Admission::entered(const Source& source) {
    ++m_places[source.id];
    ++m_placed;
    if (source.rank == Rank::Stranger) ++m_strangersPlaced;
}

void Admission::left(const Source& source) {
    const auto found = m_places.find(source.id);
    if (found == m_places.end()) return;
    if (--found->second == 0) m_places.erase(found);
    --m_placed;
    if (source.rank == Rank::Stranger) --m_strangersPlaced;
}

size_t Admission::placesOf(uint64_t source) const {
    const auto found = m_places.find(source);
    return found == m_places.end() ? 0 : found->second;
}

void Admission::clear() {
    m_places.clear();
    m_placed = m_strangersPlaced = 0;
}

Admission::Verdict Admission::verdict(const Limits& limits, const Source& newcomer, size_t sourcePlaces,
                                      size_t placed, size_t strangersPlaced) {
    const size_t count =
        newcomer.rank == Rank::Own && limits.perOwnSource ? limits.perOwnSource : limits.perSource;
    if (sourcePlaces >= count) return Verdict::SourceFull;
    if (placed >= limits.total) return Verdict::MakeRoom;
    if (newcomer.rank == Rank::Stranger &&
        strangersPlaced >= limits.total - std::min(limits.reserved, limits.total))
        return Verdict::MakeRoom;
    return Verdict::Enter;
}

const Admission::Holder* Admission::givesWay(const Source& newcomer, size_t newcomerPlaces,
                                             const std::vector<Holder>& holders, bool ofItsOwn) {
    // Of the holders a rule takes, the first by its order.
    const auto first = [&](const auto& takes, const auto& goesBefore) {
        const Holder* chosen = nullptr;
        for (const Holder& holder : holders) {
            if (holder.state == Holder::Working || holder.source.rank > newcomer.rank) continue;
            if (ofItsOwn && holder.source.id != newcomer.id) continue;
            if (!takes(holder)) continue;
            if (!chosen || goesBefore(holder, *chosen) ||
                (!goesBefore(*chosen, holder) && holder.order < chosen->order))
                chosen = &holder;
        }
        return chosen;
    };
    // 1. Holding its place for nothing: idle longest.
    if (const Holder* idle = first([](const Holder& h) { return h.state == Holder::Idle; },
                                   [](const Holder& a, const Holder& b) { return a.ms > b.ms; }))
        return idle;
    if (ofItsOwn) return nullptr;
    // 2. Fallen behind the least pace: of the newcomer's own source, or of a
    // source holding two places more; of the source holding most, behind
    // longest.
    if (const Holder* lagging = first(
            [&](const Holder& h) {
                return h.state == Holder::Lagging &&
                       (h.source.id == newcomer.id || h.sourcePlaces >= newcomerPlaces + 2);
            },
            [](const Holder& a, const Holder& b) {
                return a.sourcePlaces != b.sourcePlaces ? a.sourcePlaces > b.sourcePlaces : a.ms > b.ms;
            }))
        return lagging;
    // 3. Below the newcomer's rank: the lowest rank, the source holding most,
    // the most untaken.
    if (newcomer.rank > Rank::Stranger)
        if (const Holder* below = first([&](const Holder& h) { return h.source.rank < newcomer.rank; },
                                        [](const Holder& a, const Holder& b) {
                                            if (a.source.rank != b.source.rank)
                                                return a.source.rank < b.source.rank;
                                            if (a.sourcePlaces != b.sourcePlaces)
                                                return a.sourcePlaces > b.sourcePlaces;
                                            return a.untaken > b.untaken;
                                        }))
            return below;
    // 4. For a stranger holding no place: a stranger's connection, of the
    // source holding most, taken slowest; of a source holding one place
    // only a reply known to go out slowly.
    if (newcomer.rank != Rank::Stranger || newcomerPlaces != 0) return nullptr;
    const Holder* most = first(
        [](const Holder& h) { return h.source.rank == Rank::Stranger && h.state != Holder::Waiting; },
        [](const Holder& a, const Holder& b) {
            return a.sourcePlaces != b.sourcePlaces ? a.sourcePlaces > b.sourcePlaces : a.paceMs > b.paceMs;
        });
    return most && (most->sourcePlaces >= 2 || most->paceMs > 0) ? most : nullptr;
}

// ---- over time ----

double Admission::Charges::decay(uint64_t thenMs, uint64_t nowMs) const {
    const uint64_t elapsed = nowMs > thenMs ? nowMs - thenMs : 0;
    return std::exp2(-static_cast<double>(elapsed) / static_cast<double>(m_halfLifeMs));
}

void Admission::Charges::charge(uint64_t source, uint64_t cost, uint64_t nowMs) {
    auto found = m_charges.find(source);
    if (found == m_charges.end()) {
        if (m_charges.size() >= m_sources) {
            auto least = m_charges.begin();
            for (auto it = m_charges.begin(); it != m_charges.end(); ++it)
                if (it->second.cost * decay(it->second.atMs, nowMs) <
                    least->second.cost * decay(least->second.atMs, nowMs))
                    least = it;
            m_charges.erase(least);
        }
        found = m_charges.emplace(source, Charge{0, 0, 0, nowMs}).first;
    }
    Charge& charged = found->second;
    const double left = decay(charged.atMs, nowMs);
    charged.cost = charged.cost * left + static_cast<double>(cost);
    charged.events = charged.events * left + 1;
    charged.costliest = std::max(charged.costliest * left, static_cast<double>(cost));
    charged.atMs = nowMs;
}

uint64_t Admission::Charges::of(uint64_t source, uint64_t nowMs) const {
    const auto found = m_charges.find(source);
    if (found == m_charges.end()) return 0;
    return static_cast<uint64_t>(std::llround(found->second.cost * decay(found->second.atMs, nowMs)));
}

bool Admission::Charges::meanOf(uint64_t source, uint64_t& mean) const {
    const auto found = m_charges.find(source);
    if (found == m_charges.end() || found->second.events <= 0) return false;
    // Both decay alike.
    mean = static_cast<uint64_t>(std::llround(found->second.cost / found->second.events));
    return true;
}

uint64_t Admission::Charges::costliestOf(uint64_t source, uint64_t nowMs) const {
    const auto found = m_charges.find(source);
    if (found == m_charges.end()) return 0;
    return static_cast<uint64_t>(std::llround(found->second.costliest * decay(found->second.atMs, nowMs)));
}

// ---- the line for the workers ----

namespace {

bool isKnown(Admission::Rank rank) {
    return rank != Admission::Rank::Stranger;
}

}  // namespace

int Admission::Line::next(const std::vector<Entry>& line, const Sources& sources, size_t limit,
                          Strangers strangers) {
    // Of every source waiting: its oldest request, and how many wait.
    struct Waiting {
        int oldest = -1;
        size_t count = 0;
    };
    for (const bool ended : {false, true}) {
        std::map<uint64_t, Waiting> waiting;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i].ended != ended) continue;
            Waiting& source = waiting[line[i].source.id];
            if (!source.count++) source.oldest = static_cast<int>(i);
        }
        int chosen = -1;
        std::tuple<size_t, uint64_t, size_t, uint64_t> chosenRank;
        for (const auto& entry : waiting) {
            const Entry& oldest = line[static_cast<size_t>(entry.second.oldest)];
            const size_t running = sources.inHandlers(entry.first);
            if (running >= limit) continue;
            if (!isKnown(oldest.source.rank) &&
                (strangers == Strangers::None ||
                 (strangers == Strangers::Light && !sources.light(entry.first))))
                continue;
            const auto rank =
                std::make_tuple(running, sources.costMs(entry.first), entry.second.count, oldest.queuedMs);
            if (chosen < 0 || rank < chosenRank) {
                chosen = entry.second.oldest;
                chosenRank = rank;
            }
        }
        if (chosen >= 0) return chosen;
    }
    return -1;
}

int Admission::Line::givesWay(const std::vector<Entry>& line, const Sources& sources, const Source& newcomer,
                              bool ended) {
    for (auto kind = Rank::Stranger; kind <= newcomer.rank;
         kind = static_cast<Rank>(static_cast<int>(kind) + 1)) {
        const auto ofKind = [&](const Entry& entry) { return entry.source.rank == kind; };
        // A request whose client has ended its side comes after this one:
        // the newest of those gives way first.
        for (size_t i = line.size(); !ended && i-- > 0;)
            if (ofKind(line[i]) && line[i].ended) return static_cast<int>(i);
        // What each source of the kind with a request waiting holds, in
        // handlers and waiting.
        std::map<uint64_t, size_t> holding;
        for (const Entry& entry : line)
            if (ofKind(entry)) ++holding[entry.source.id];
        size_t most = 0;
        for (auto& entry : holding) most = std::max(most, entry.second += sources.inHandlers(entry.first));
        if (!most) continue;
        if (kind == newcomer.rank) {
            const auto mine = holding.find(newcomer.id);
            if (most <= (mine == holding.end() ? sources.inHandlers(newcomer.id) : mine->second) + 1)
                return -1;
        }
        // Of the sources holding most, the one that cost most (of alike,
        // the newest request's); its newest request.
        int chosen = -1;
        uint64_t chosenCost = 0;
        for (size_t i = line.size(); i-- > 0;) {
            if (!ofKind(line[i]) || holding[line[i].source.id] != most) continue;
            const uint64_t cost = sources.costMs(line[i].source.id);
            if (chosen < 0 || cost > chosenCost) {
                chosen = static_cast<int>(i);
                chosenCost = cost;
            }
        }
        if (chosen >= 0) return chosen;
    }
    return -1;
}

size_t Admission::Line::ahead(const std::vector<Entry>& line, const Sources& sources, const Source& newcomer,
                              bool ended, uint64_t nowMs, uint64_t& oldestMs, Strangers strangers) {
    // Of every source of its kind, those whose place in its line, after its
    // running requests, is not behind the newcomer's, of those whose
    // clients are there if its client is (the others come after it), else
    // every one whose client is there and the others by the same rule.
    const bool known = isKnown(newcomer.rank);
    const bool lightOnly = !known && strangers == Strangers::Light && sources.light(newcomer.id);
    std::map<uint64_t, size_t> queuedOf;
    for (const Entry& entry : line)
        if (entry.ended == ended) ++queuedOf[entry.source.id];
    const size_t place = sources.inHandlers(newcomer.id) + queuedOf[newcomer.id];
    const size_t waitingWith = queuedOf[newcomer.id] + 1;
    const uint64_t cost = sources.costMs(newcomer.id);
    std::map<uint64_t, size_t> seen;
    size_t count = 0;
    oldestMs = nowMs;
    for (const Entry& entry : line) {
        if (isKnown(entry.source.rank) != known || (entry.ended && !ended)) continue;
        if (lightOnly && !sources.light(entry.source.id)) continue;
        if (entry.ended == ended) {
            const uint64_t id = entry.source.id;
            const size_t its = sources.inHandlers(id) + seen[id]++;
            // At the same place, the source that cost less goes first, then
            // the one with fewer waiting, and of two alike the older.
            const uint64_t itsCost = sources.costMs(id);
            if (its > place ||
                (its == place && (itsCost > cost || (itsCost == cost && queuedOf[id] > waitingWith))))
                continue;
        }
        ++count;
        oldestMs = std::min(oldestMs, entry.queuedMs);
    }
    return count;
}

Admission::StrangersWorkers Admission::strangersWorkers(size_t workers, size_t cores) {
    const size_t all = workers > 1 ? workers - 1 : workers;
    const size_t costly = cores ? std::max<size_t>(1, cores - 1) : all;
    StrangersWorkers share;
    if (all >= 3 || costly < all) {
        share.any = std::min(all - 1, costly);
        share.lightOnly = 1;
    } else {
        share.any = all;
    }
    return share;
}

// ---- who comes in ----

bool Admission::Waiting::before(const Entry& a, uint64_t aSource, const Entry& b, uint64_t bSource) {
    if (a.rank != b.rank) return a.rank > b.rank;
    if (a.holdsPlaces != b.holdsPlaces) return !a.holdsPlaces;
    if (a.sinceMs != b.sinceMs) return a.sinceMs < b.sinceMs;
    return aSource < bSource;
}

void Admission::Waiting::forgetGone(uint64_t nowMs) {
    for (auto it = m_waiting.begin(); it != m_waiting.end();)
        if (nowMs - std::min(nowMs, it->second.lastTriedMs) > m_forgetMs)
            it = m_waiting.erase(it);
        else
            ++it;
}

bool Admission::Waiting::turnOf(const Source& newcomer, bool holdsPlaces, size_t available, uint64_t nowMs) {
    forgetGone(nowMs);
    const auto known = m_waiting.find(newcomer.id);
    Entry me{newcomer.rank, holdsPlaces, known == m_waiting.end() ? nowMs : known->second.sinceMs, nowMs};
    size_t ahead = 0;
    for (const auto& entry : m_waiting)
        if (entry.first != newcomer.id && before(entry.second, entry.first, me, newcomer.id)) ++ahead;
    if (ahead < available) return true;
    if (known != m_waiting.end()) {
        known->second = me;
        return false;
    }
    if (m_waiting.size() >= m_capacity) {
        // The one ranking last gives way, the newcomer itself perhaps.
        auto last = m_waiting.begin();
        for (auto it = m_waiting.begin(); it != m_waiting.end(); ++it)
            if (before(last->second, last->first, it->second, it->first)) last = it;
        if (before(last->second, last->first, me, newcomer.id)) return false;
        m_waiting.erase(last);
    }
    m_waiting.emplace(newcomer.id, me);
    return false;
}

const Admission::Reply* Admission::outputGivesWay(Rank rank, const std::vector<Reply>& replies) {
    const Reply* largest = nullptr;
    for (const Reply& reply : replies)
        if (reply.source.rank <= rank && reply.behind && (!largest || reply.untaken > largest->untaken))
            largest = &reply;
    if (largest || rank == Rank::Stranger) return largest;
    std::map<uint64_t, size_t> strangers;
    for (const Reply& reply : replies)
        if (reply.source.rank == Rank::Stranger) strangers[reply.source.id] += reply.untaken;
    const auto most = std::max_element(strangers.begin(), strangers.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; });
    if (most == strangers.end()) return nullptr;
    for (const Reply& reply : replies)
        if (reply.source.rank == Rank::Stranger && reply.source.id == most->first &&
            (!largest || reply.untaken > largest->untaken))
            largest = &reply;
    return largest;
}

const Admission::Reply* Admission::sourceOutputGivesWay(uint64_t source, const std::vector<Reply>& replies) {
    const Reply* oldest = nullptr;
    for (const Reply& reply : replies)
        if (reply.source.id == source && reply.behind && (!oldest || reply.startedMs < oldest->startedMs))
            oldest = &reply;
    return oldest;
}

}  // namespace net
}  // namespace quorvex
