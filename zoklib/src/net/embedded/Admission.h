#ifndef QUORVEX_NET_ADMISSION_H
#define QUORVEX_NET_ADMISSION_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

namespace quorvex {
namespace net {

// Who may hold a place in a table that clients of the network fill (the
// request server's connections, the proxy's tunnels, the second-screen
// sessions), and who gives way when it is full: the one rule every such
// table asks.
//
// Sources (a client address, or on loopback a local user) stand in three
// ranks: the machine's own clients, paired devices, strangers. A place is
// never given up to a newcomer of a lower rank. A source holds at most its
// count of places (the machine's own may have a count of their own), all
// together at most the total, strangers together at most the total less the
// places reserved for the other two. A newcomer finding no free place takes
// one that a holder gives up, chosen in this order:
//   1. one that holds its place for nothing (a request that does not come,
//      an end already taken, a session past its grace): idle longest;
//   2. a reply fallen behind the least pace, of the newcomer's own source
//      or of a source holding two places more than the newcomer's: of the
//      source holding most, the one behind longest (sources at their count
//      do not take each other's places in turn);
//   3. for a newcomer above some holders: of the lowest rank below it, the
//      source holding most, its holder with most bytes untaken, then the
//      first in the table's order; a request waiting for a worker too;
//   4. for a stranger holding no place: a stranger's connection of the
//      source holding most, the one taken slowest of late; of a source
//      holding a place only, a reply known to go out slowly (readers at the
//      least pace cannot hold every place for the length of their replies,
//      nor sources holding many keep out one holding none).
// A holder a worker has never goes. Over time a source is charged what it
// costs (Charges: the handlers' processor time), and among those waiting
// the one waiting longest comes in (Waiting). Not thread-safe: its table's
// lock or thread serializes it.
class Admission {
public:
    // Higher is more.
    enum class Rank : uint8_t { Stranger, Paired, Own };
    struct Source {
        uint64_t id = 0;
        Rank rank = Rank::Stranger;
    };

    struct Limits {
        size_t perSource = 6;
        // 0: perSource.
        size_t perOwnSource = 0;
        size_t total = 256;
        // Places strangers together leave to the machine's own and paired.
        size_t reserved = 0;
    };

    // One place as its table tells it, when a newcomer needs one.
    struct Holder {
        enum State {
            // A worker has it: it never goes.
            Working,
            // Its request waits for a worker: it goes only to a newcomer of a
            // higher rank.
            Waiting,
            // In use: rules 3 and 4.
            Active,
            // Holds its place for nothing since ms (rule 1).
            Idle,
            // Its reply has fallen behind the least pace by ms (rule 2; else
            // Active).
            Lagging,
        };
        uint64_t id = 0;
        Source source;
        State state = Active;
        int64_t ms = 0;
        // The places its source holds in the table.
        size_t sourcePlaces = 1;
        // Bytes its client has yet to take; how long its client takes of
        // late for a step of its reply (0: nothing goes out, too early to
        // tell, or fast); among equals the smaller order goes first.
        size_t untaken = 0;
        uint64_t paceMs = 0;
        int64_t order = 0;
    };

    enum class Verdict {
        // A free place.
        Enter,
        // Every place (or every place strangers may have) is taken: a holder
        // must give way.
        MakeRoom,
        // The newcomer's source holds its count.
        SourceFull,
    };

    Admission() = default;
    explicit Admission(const Limits& limits) : m_limits(limits) {}

    const Limits& limits() const { return m_limits; }
    // The places a source may hold.
    size_t countOf(const Source& source) const;
    // A place taken or given up.
    void entered(const Source& source);
    void left(const Source& source);
    size_t placesOf(uint64_t source) const;
    size_t placed() const { return m_placed; }
    size_t strangersPlaced() const { return m_strangersPlaced; }
    void clear();

    Verdict ask(const Source& newcomer) const {
        return verdict(m_limits, newcomer, placesOf(newcomer.id), m_placed, m_strangersPlaced);
    }
    // The same, for a table that counts its places itself.
    static Verdict verdict(const Limits& limits, const Source& newcomer, size_t sourcePlaces, size_t placed,
                           size_t strangersPlaced);

    // The holder that gives way to the newcomer, whose source holds
    // newcomerPlaces (see the class), or null when none may. ofItsOwn: only
    // one of the newcomer's source, idle or not (a source at its count
    // replacing its own).
    static const Holder* givesWay(const Source& newcomer, size_t newcomerPlaces,
                                  const std::vector<Holder>& holders, bool ofItsOwn = false);

    // A reply under way whose bytes its client has yet to take, as its
    // table tells it when the bytes replies leave untaken must make room.
    struct Reply {
        uint64_t id = 0;
        Source source;
        size_t untaken = 0;
        // Fallen behind the least pace.
        bool behind = false;
        uint64_t startedMs = 0;
    };
    // The reply cut so that a new one to a client of rank fits what all
    // replies together may leave untaken: of those of its rank or below
    // fallen behind the least pace, the one holding most; for a client
    // above strangers, else of the stranger whose replies hold most
    // together, its reply holding most. Null when none may go: a reply
    // taken at the link's pace never gives way to one of its rank or below.
    // Among equals the first given goes.
    static const Reply* outputGivesWay(Rank rank, const std::vector<Reply>& replies);
    // The reply of source cut so that a new one of the source fits what a
    // source may leave untaken: of its replies fallen behind the least pace,
    // the one started first; null when none has (a reply taken at the
    // link's pace is never cut for another of its source).
    static const Reply* sourceOutputGivesWay(uint64_t source, const std::vector<Reply>& replies);

    // What sources have cost of late, each halving every halfLifeMs: the
    // measure over time that orders who is served next. At most sources
    // followed; past them the one charged least is forgotten.
    class Charges {
    public:
        explicit Charges(uint64_t halfLifeMs = 10000, size_t sources = 1024)
            : m_halfLifeMs(halfLifeMs ? halfLifeMs : 1), m_sources(sources ? sources : 1) {}
        // One event (a handler's run) of the source that cost so much.
        void charge(uint64_t source, uint64_t cost, uint64_t nowMs);
        uint64_t of(uint64_t source, uint64_t nowMs) const;
        // What one of the source's events cost on average of late; false
        // for a source not followed.
        bool meanOf(uint64_t source, uint64_t& mean) const;
        // What its costliest event of late cost, halving as the charges do
        // (a costly one among many cheap ones stays in sight when the mean
        // does not show it); 0 for a source not followed.
        uint64_t costliestOf(uint64_t source, uint64_t nowMs) const;
        size_t followed() const { return m_charges.size(); }
        void clear() { m_charges.clear(); }

    private:
        struct Charge {
            double cost;
            double events;
            double costliest;
            uint64_t atMs;
        };
        // What is left of a charge of then now.
        double decay(uint64_t thenMs, uint64_t nowMs) const;

        uint64_t m_halfLifeMs;
        size_t m_sources;
        std::map<uint64_t, Charge> m_charges;
    };

    // The line of complete requests waiting for a worker. A free worker
    // takes the oldest request of the source that has fewest in handlers,
    // of those alike the one that cost least of late, then the one with
    // fewest waiting, then the one waiting longest; requests whose clients
    // have ended their side (they may have gone) come after every other.
    // Strangers take the workers they may have (the server says which):
    // the last of them only for a light source's request (one whose
    // requests have each cost little of late, not only on average), so
    // that sources whose requests cost much, alone or among cheap ones,
    // leave a cheap one of another a worker.
    // In a full line, of each rank from the strangers' up to the newcomer's,
    // a request whose client has ended its side gives way first when the
    // newcomer's has not, else of the sources holding most (in handlers and
    // waiting) the one that cost most, its newest request: to a newcomer of
    // a higher rank whatever it holds, to one of its own rank when it holds
    // more than the newcomer's source would. The line is given oldest first.
    class Line {
    public:
        struct Entry {
            Source source;
            bool ended = false;
            uint64_t queuedMs = 0;
        };
        // What the server tells of a source: its requests in handlers, what
        // it cost of late (in whole ms: costs within one are alike), and
        // whether it is light.
        struct Sources {
            std::function<size_t(uint64_t source)> inHandlers;
            std::function<uint64_t(uint64_t source)> costMs;
            std::function<bool(uint64_t source)> light;
        };
        // Which strangers' requests a free worker may take.
        enum class Strangers { None, Light, Any };
        // The entry a free worker takes, or -1: none of a source running
        // limit already, nor a stranger's unless strangers allows it.
        static int next(const std::vector<Entry>& line, const Sources& sources, size_t limit,
                        Strangers strangers);
        // The entry that gives way to a newcomer in a full line, or -1.
        static int givesWay(const std::vector<Entry>& line, const Sources& sources, const Source& newcomer,
                            bool ended);
        // The requests a worker takes before a newcomer of its kind (known
        // or a stranger: each waits behind its own only), and when the
        // oldest of them came (nowMs when none). With strangers Light (a
        // worker strangers may have is left to light sources' requests) and
        // a light newcomer, only light sources' requests go before it: the
        // others wait for workers it does not.
        static size_t ahead(const std::vector<Entry>& line, const Sources& sources, const Source& newcomer,
                            bool ended, uint64_t nowMs, uint64_t& oldestMs,
                            Strangers strangers = Strangers::Any);
    };

    // The workers that strangers' requests may have at once, of workers on
    // a process that runs on cores (0: not known): all but one, which is
    // left to the known clients. Costly ones (of sources not light) no more
    // than leave a core to the loop that reads every client and to the
    // known clients' handlers (cores less one, one at least), so that they
    // do not keep those waiting for a core; the last of three or more, or
    // any that the cores leave, is left to a light source's request (one
    // only: light ones together may cost much too).
    struct StrangersWorkers {
        // Any stranger's request may have them.
        size_t any = 0;
        // Past those, a light source's request only.
        size_t lightOnly = 0;
    };
    static StrangersWorkers strangersWorkers(size_t workers, size_t cores);

    // Newcomers that found no place, while they try again: when places free,
    // the newcomers that rank first take them, not whoever comes first
    // (a source trying from a fresh address every few milliseconds would
    // otherwise take each one). The rank: the higher rank first, then a
    // source holding no place, then the one waiting longest. A newcomer
    // that has not tried again for forgetMs is forgotten; past capacity the
    // one ranking last gives way.
    class Waiting {
    public:
        explicit Waiting(uint64_t forgetMs = 5000, size_t capacity = 64)
            : m_forgetMs(forgetMs), m_capacity(capacity ? capacity : 1) {}
        // Whether the newcomer, holding places already or not, may take one
        // of available places now: fewer than available of those waiting
        // rank before it. When not, it waits (from its first try on).
        bool turnOf(const Source& newcomer, bool holdsPlaces, size_t available, uint64_t nowMs);
        // It came in: it waits no more.
        void entered(uint64_t source) { m_waiting.erase(source); }
        size_t waiting() const { return m_waiting.size(); }

    private:
        struct Entry {
            Rank rank;
            bool holdsPlaces;
            uint64_t sinceMs;
            uint64_t lastTriedMs;
        };
        // Whether a waits before b.
        static bool before(const Entry& a, uint64_t aSource, const Entry& b, uint64_t bSource);
        void forgetGone(uint64_t nowMs);

        uint64_t m_forgetMs;
        size_t m_capacity;
        std::map<uint64_t, Entry> m_waiting;
    };

private:
    Limits m_limits;
    std::map<uint64_t, size_t> m_places;
    size_t m_placed = 0;
    size_t m_strangersPlaced = 0;
};

}  // namespace net
}  // namespace quorvex

#endif
