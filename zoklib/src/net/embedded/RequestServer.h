#ifndef QUORVEX_NET_REQUESTSERVER_H
#define QUORVEX_NET_REQUESTSERVER_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>

#include "Admission.h"
#include "RateLimitedCount.h"
#include "RequestHead.h"
#include "SourceRate.h"
#include "TraceArea.h"

namespace quorvex {
namespace net {

// A small HTTP/1.1 server for ports that face the whole network: one event
// loop reads every connection, a few workers run the handler on complete
// requests only, so that no peer holds a worker or a blocking read. Each
// connection is a state machine with its own limits: a count per source (a
// client address; on loopback, the client's local user) and in all, a
// short time for the head and a longer one for the whole request (judged
// once what has come is read, so that a loop running late times out no
// client that was in time), bounded head and body sizes, a least pace at
// which the client takes its reply.
// What a client leaves untaken, in the server's queue and in the system's,
// is counted to its source and in all, from the moment a handler builds it to the
// moment the client has taken it: a connection ends gracefully only once
// the system holds nothing more of its reply, and every connection the
// server drops is reset, so that nothing it no longer counts stays queued
// in the system.
//
// The machine's own clients are those of the server's own local user (or
// the administrator, who may do anything to the server anyway) on a
// loopback address; a client on the network that the port knows as a paired
// device's (Settings::paired) stands beside them; every other client,
// another local user's included, is a stranger, a source like any other.
// The machine's own and paired clients are the known ones.
//
// When every place is taken, or the process has no descriptor left, a
// newcomer is given the place of a connection as the admission policy has
// it (Admission): one that holds it for nothing (a request still coming or
// a reply's lingering end), quiet longest; else a reply fallen behind the
// least pace; else, for a known newcomer, a stranger's connection in any
// state but one a worker has (a request waiting for a worker is answered
// 503), the stranger holding most places first; else, for a stranger
// holding no place, a stranger's reply even at the pace, taken slowest of
// late, so that readers at the least pace cannot hold every place for the
// length of their replies, nor newcomers from fresh addresses cut a client
// that takes its reply faster than they. A reply's pace is judged over the
// last step of writeProgressBytes its client took and what it took since;
// before a first step, on the time it has been going out alone, so that a
// client's first pause is not taken for its pace. A known client never
// gives way to a stranger. A newcomer that finds no place, or whose source
// holds its count, is answered 503; it lingers without a
// place while the answer goes out, a few per source and in all (the source
// holding most gives way), and past those it is closed once what it sent
// is read, so that the close does not reset the connection under its
// answer. A stranger connecting faster than its rate (per address; on
// loopback, per local user) is answered 503 and closed at once, after what
// it has sent already is read (within a bound): it holds no place and no
// wait. A spare descriptor is kept for when the process has none left:
// the newcomer is taken with it while room is made. Refusals are logged as
// rate-limited counts.
//
// Each wake-up of the loop accepts from one listener for a bounded time
// only, the machine's own (loopback) listener first, so that a flood of
// connects queued at the network's listener delays the rest of the loop's
// work by that time at most.
//
// Workers are shared among sources (a client address; on loopback, the
// local user of the client): a request that comes while workers are idle
// wakes the one free last, its processor's caches and its heap still warm
// from its last request. A free worker takes the oldest request of the
// source that has fewest requests in handlers (of those alike, the one that
// cost least of late: each source is charged the processor time its
// handlers take, halving every few seconds; then the one with fewest
// waiting, then the one waiting longest), and while another source has
// requests running or waiting no source has all of the workers, so that one
// source's heavy requests leave another's cheap one a worker. Strangers
// together never have all of the workers either: one is always left to the
// known clients. Their costly requests (of sources not light: see below)
// have no more than the cores the process may run on less one (one at
// least), so that they leave the loop, which reads and answers every
// client, and the known clients' handlers a core however many workers
// there are; and the last of the strangers' workers, where they are three
// or more or the cores leave costly requests fewer, is left to a stranger
// whose requests cost little (its handlers' processor time at most half of
// the processor time handlers take of late), so that many sources of
// costly requests leave a cheap one a worker; while only that worker is
// left to strangers, such a stranger's request waits behind other light
// sources' only. When the queue is full, the newest request of the
// source holding most (of those alike, the one that cost most) gives way (503) to
// a newcomer of a source holding less; a stranger's gives way to a known
// newcomer whatever it holds, and known requests never give way to a
// stranger's. A request whose client resets while it waits
// for a worker is dropped; one whose client only ends its side (it sent its
// request and shut down, or it has gone: the two look alike) still has its
// answer, after every other request waiting and within queueWaitMs, or a
// 503: it counts in no other request's wait, and in a full queue the newest
// such gives way first to a request whose client is still there.
//
// Every reply ends its connection ("Connection: close"): after it has gone
// out the server stops sending, reads what is left for a moment and closes.
// A handler may instead take the connection's descriptor for itself
// (an upgrade to another protocol).
class RequestServer {
public:
    struct Settings {
        // Connections open at once, from one source and in all. The
        // machine's own clients have a count of their own; 0 gives them
        // connectionsPerSource.
        size_t connectionsPerSource = 6;
        size_t connectionsPerLoopbackSource = 0;
        size_t maxConnections = 256;
        // Connects taken per second, and at once after a rest, from one
        // stranger (a source) and from all strangers together (the machine's
        // own clients are not counted); past them a connect is answered
        // 503 and closed at once. When all strangers together are past
        // theirs, a source that has used little of its own is still taken
        // (see base::SourceRate). 0 per source: no such limit.
        double connectsPerSecondPerSource = 20;
        double connectBurstPerSource = 40;
        double connectsPerSecondInTotal = 1000;
        double connectBurstInTotal = 2000;
        // From the accept: until the head is complete, and until the whole
        // request is.
        uint64_t headTimeoutMs = 3000;
        uint64_t requestTimeoutMs = 10000;
        // The least pace of a reply: its client takes writeProgressBytes of
        // it (or the rest) in every writeTimeoutMs, or the connection is
        // closed. A large reply to a slow but steady client goes out whole.
        uint64_t writeTimeoutMs = 10000;
        size_t writeProgressBytes = 65536;
        // Reply bytes left untaken (in the server or in the system's queue),
        // summed over the connections of one source, and over all, replies
        // being built (Exchange::reserve) included. Past the first, that
        // source's replies fallen behind the least pace are dropped with
        // their connections, the oldest first; when they are not enough the
        // new reply is refused (503) instead: a reply its client takes at
        // the link's pace is never cut (one reply alone may be larger). Past
        // the second, the replies fallen behind the least pace give way (of
        // no client known when the new one is a stranger's), the one holding
        // most first; when they are not enough, the new reply is refused
        // (503) instead, or a reservation is refused. Known clients' replies
        // make strangers' replies give way too, and are never refused while
        // all of them together leave no more than outputBytesPerSource
        // untaken. 0: no such limit.
        size_t outputBytesPerSource = 0;
        size_t outputBytesInTotal = 0;
        size_t maxHeadBytes = 8192;
        uint64_t maxBodyBytes = 4096;
        // Threads that run the handler, and complete requests that may wait
        // for one; past those a request is answered 503. So is a request
        // that would wait longer than queueWaitMs (from the requests ahead of
        // it and the time the handler has taken of late to answer, or the
        // time the first of them has waited already); 0: no such limit.
        size_t workers = 4;
        // The cores the server's threads share, of which strangers' handlers
        // leave one to the loop and the known clients (see the class); 0:
        // those the process may run on, read again every second.
        size_t cores = 0;
        size_t queueLimit = 32;
        uint64_t queueWaitMs = 2000;
        // Paths (exactly as path() gives them) of cheap requests answered
        // apart from the others: they wait in a queue of their own (of
        // queueLimit), which every worker takes first and one more worker
        // serves alone, never behind other requests.
        std::vector<std::string> priorityPaths;
        // Whether a client address of the network (most significant byte
        // first) is a paired device's: its connections stand beside the
        // machine's own among strangers. Asked on the loop at each accept;
        // none: no client is.
        std::function<bool(uint32_t address)> paired;
        // Where refusals are counted.
        const TraceArea* area = &TRACE_NETWORK;
    };

    // One complete request, on the worker that runs the handler.
    class Exchange {
    public:
        ~Exchange();
        Exchange(const Exchange&) = delete;
        Exchange& operator=(const Exchange&) = delete;

        const RequestHead& head() const { return m_head; }
        const std::string& method() const { return m_head.method; }
        // The target's path, percent-decoded (a "+" stays), without its
        // query; empty when the target is no path.
        const std::string& path() const { return m_path; }
        // Null without a query; else the text after "?".
        const std::string* query() const { return m_hasQuery ? &m_query : nullptr; }
        // The first field of that name (any case), or null.
        const char* header(const char* name) const;
        const std::string& body() const { return m_body; }
        // The stream ended before the body it announced: body() holds what came.
        bool truncated() const { return m_truncated; }
        // What the client sent after this request and the server had read
        // already: the start of a pipelined next one.
        const std::string& following() const { return m_following; }
        // IPv4 addresses, most significant byte first.
        uint32_t remoteIp() const { return m_remoteIp; }
        int remotePort() const { return m_remotePort; }
        uint32_t localIp() const { return m_localIp; }
        int localPort() const { return m_localPort; }
        // Whether the client is the machine's own: the server's own local
        // user (or the administrator) over loopback. Another local user on
        // loopback is a stranger, whatever its address says.
        bool own() const;

        // Counts bytes of a reply being built against the total of untaken
        // reply bytes before they are built, making room as a new reply
        // does (waiting a moment for it); false, and nothing counted, when
        // there is none: the handler answers 503 instead. What is counted is
        // the reply's until it has gone out.
        bool reserve(size_t bytes);
        // The reply: its head (status line and fields), then its body, each
        // written out as it is and neither copied into the other, so that an
        // answer costs its bytes once (a whole reply may come as the head
        // alone). The connection ends once it has gone out. At most once,
        // and not after detach. From here the worker counts as free in the
        // wait the queue foresees: its client may ask again at once.
        void respond(std::string head, std::string body = std::string());
        // Takes the connection from the server: from here on the caller owns
        // the descriptor (non-blocking) and closes it. -1 after respond.
        int detach();

    private:
        friend class RequestServer;
        Exchange() = default;

        RequestServer* m_server = nullptr;
        uint64_t m_id = 0;
        int m_socket = -1;
        // When it was queued for a worker (a monotonic ms time).
        uint64_t m_queuedMs = 0;
        // Whose share of the workers it takes (see shareOf), and its rank.
        uint64_t m_share = 0;
        Admission::Rank m_rank = Admission::Rank::Stranger;
        // Under m_mutex: its client has ended its side while it waits.
        bool m_clientEnded = false;
        // Counted by reserve, until the loop takes the reply.
        size_t m_reserved = 0;
        // Under m_mutex: its handler has yet to return (m_handling) or to
        // answer (m_answering), since when, and whether it is counted among
        // the requests in handlers (m_busy and the rest: not on the priority
        // lane's own worker) or came from the priority queue.
        bool m_handling = false;
        bool m_answering = false;
        std::chrono::steady_clock::time_point m_began;
        bool m_countedBusy = false;
        bool m_priority = false;
        bool m_finished = false;
        bool m_handedBack = false;
        RequestHead m_head;
        std::string m_path;
        std::string m_query;
        bool m_hasQuery = false;
        std::string m_body;
        bool m_truncated = false;
        std::string m_following;
        uint32_t m_remoteIp = 0;
        int m_remotePort = 0;
        uint32_t m_localIp = 0;
        int m_localPort = 0;
    };

    // Runs on a worker; an exchange the handler neither answers nor takes
    // is closed without a reply.
    typedef std::function<void(Exchange&)> Handler;

    RequestServer();
    ~RequestServer();
    RequestServer(const RequestServer&) = delete;
    RequestServer& operator=(const RequestServer&) = delete;

    // listening: "port" (every IPv4 address) or "a.b.c.d:port" entries
    // separated by commas; port 0 lets the system choose. False (nothing
    // started) for another text or a port that cannot be had.
    bool start(const std::string& listening, const Settings& settings, Handler handler);
    // Any thread but a worker: closes every connection the server holds and
    // waits for the workers' handlers to return.
    void stop();
    bool isRunning() const { return m_running; }
    // From a handler that detached a connection and answered it itself, to
    // keep it open: the loop takes the descriptor back and reads its next
    // request as it does a new connection's (counted, with its own time-outs),
    // from the bytes already received. Closed when the server is full or
    // stopping.
    void readNext(int socket, std::string received);
    // The first listening port as bound; 0 while stopped.
    int port() const { return m_ports.empty() ? 0 : m_ports.front(); }

    // The bare reply of a status, "Connection: close" and no body.
    static std::string statusReply(int status);
    // The 503 of a client the server has no room for, with a line of text.
    static std::string busyReply();
    static const char* reasonPhrase(int status);

private:
    struct Connection;
    // Refusals, logged as counts: at once, then at most one line per 10 s.
    struct Refusals {
        explicit Refusals(const char* what) : what(what) {}
        const char* what;
        base::RateLimitedCount count{10000};
    };

    struct Completion {
        uint64_t id;
        enum Kind { Reply, Detached, Closed, Resumed } kind;
        // The reply's head, or for Resumed the bytes received; the reply's
        // body.
        std::string reply;
        std::string body{};
        // For Resumed: the descriptor handed back.
        int socket = -1;
        // For Reply: what the exchange had reserved for it, and whether it
        // is a reply to a known client.
        size_t reserved = 0;
        bool known = false;
    };

    void loop();
    // poll failed with error: logged as a count; with more descriptors
    // watched than the process may have, connections give way until they
    // fit (as to a newcomer of the machine's own); then a moment's rest.
    void pollFailed(int error, size_t watched, uint64_t now);
    // A worker's wait for a request, its own: a request wakes the worker
    // free last alone, whose processor's caches and heap are still warm from
    // its last one (the worker free longest would come to it cold).
    struct WorkerWait {
        std::condition_variable woken;
        // Under m_mutex: taken off the idle ones by a request.
        bool called = false;
    };
    // A worker's life: with its wait, or, the priority lane's own (null),
    // waiting on m_priorityReady.
    void work(WorkerWait* wait);
    // Under m_mutex: takes the worker free last off the idle ones, for the
    // caller to wake once it lets m_mutex go; null when none is idle.
    WorkerWait* callWorker();
    void acceptFrom(int listener, uint64_t now);
    // Places held (turned-away newcomers hold none).
    size_t placed() const { return m_places.placed(); }
    // The source whose share of the workers a connection's requests take:
    // its address, or on loopback its client's local user; each counts its
    // places apart, on loopback from whichever loopback address it comes.
    uint64_t shareOf(uint32_t address, int socket) const;
    // Whether a share is the machine's own: the server's own local user, or
    // the administrator. A loopback client whose user is not known is not.
    bool ownShare(uint64_t share) const;
    // The share's rank: the machine's own, paired (Settings::paired of the
    // address), or a stranger.
    Admission::Rank rankOf(uint64_t share, uint32_t address) const;
    static bool known(Admission::Rank rank) { return rank != Admission::Rank::Stranger; }
    // What of its reply the system still holds, not yet taken: two calls
    // into the system, so a caller that weighs a connection several ways
    // reads it once and gives it (inSystem) to the measures below. With
    // every place taken each newcomer weighs every connection, and reading
    // it for each measure was most of what the loop did in a traced flood.
    size_t queued(const Connection& connection) const;
    // What of its reply the client has yet to take, the server's and the
    // system's queue together.
    static size_t untaken(const Connection& connection, size_t inSystem);
    size_t untakenInAll() const;
    // The same of known clients' connections.
    size_t knownUntakenInAll() const;
    // A reply that keeps its client, in the server's queue or the system's.
    static bool delivering(const Connection& connection, size_t inSystem);
    // What of its reply the client has taken: sent, and gone from the
    // system's queue.
    static size_t taken(const Connection& connection, size_t inSystem);
    // When the client has taken writeProgressBytes more since the last mark:
    // a new mark, and the reply's deadline an interval from now.
    bool progressed(Connection& connection, uint64_t now);
    // How far the reply's client is behind the least pace, in ms; not more
    // than 0 while it keeps up. A reply falls behind for nothing only past
    // the slack: a client that reads in bursts is not taken for one that
    // has stopped.
    int64_t behindPace(const Connection& connection, size_t inSystem, uint64_t now) const;
    int64_t paceSlackMs() const;
    // The connection that gives way to a newcomer (see the class and
    // Admission), or null; a request waiting for a worker is taken out of
    // the queue first. With needPlace false only a descriptor is wanted, and
    // a connection turned away goes first.
    Connection* yielding(const Admission::Source& newcomer, bool needPlace, uint64_t now);
    // As yielding, but a connection it picks while its request comes is read
    // first when it has sent something the loop has yet to read (a client
    // accepted in the same pass as the newcomer, its request unread, is not
    // quiet), and then looked at again. Null with freed when a connection
    // read has ended, leaving room.
    Connection* yieldingOnceRead(const Admission::Source& newcomer, bool needPlace, uint64_t now,
                                 bool& freed);
    // Ends a connection that gives way: one whose request waited for a
    // worker (taken out already), or has come in unread, is answered 503
    // without a place, any other dropped; counted among the refusals of why.
    void giveUp(Connection& connection, Refusals& why, uint64_t now);
    // How long the reply's client takes for writeProgressBytes of late, in
    // ms, the more the slower: over its last step and what it took since;
    // before its first step the time it has been going out (a step takes it
    // that long at least), 0 when it has only begun.
    uint64_t recentPaceMs(const Connection& connection, size_t inSystem, uint64_t now) const;
    // Counts the connection against its source and the total and starts
    // reading it, making room when every place is taken or, with
    // descriptorsShort, the process has no descriptor left; null when it
    // is turned away.
    Connection* admit(int socket, const sockaddr_in& peer, const Admission::Source& source,
                      bool descriptorsShort, uint64_t now);
    // A newcomer with no place, counted in refusals: answered 503, it
    // lingers for a moment without a place (or, without keep or with too
    // many such from its source or in all, is closed once what it sent is
    // read). When all places for such are taken, the source holding most
    // of them gives way.
    void turnAway(int socket, uint64_t share, Refusals& refusals, bool keep, uint64_t now);
    size_t turnedAwayOf(uint64_t share) const;
    // Ends its side, reads what the client sent (within a bound) and closes,
    // so that the close does not reset the connection under an answer.
    static void closeAfterReading(int socket);
    // Sends busyReply without waiting (what the socket takes of it) and
    // closes after reading: a refusal that holds nothing.
    static void answerBusyAndClose(int socket);
    static void discardReceived(int socket);
    void resume(int socket, const std::string& received, uint64_t now);
    // With no descriptor left: takes one waiting connection on the spare
    // descriptor and admits it, making room; false when there was none to
    // take, or no spare.
    bool admitWithSpare(int listener, uint64_t now);
    // Reads what the connection holds; false when it is gone.
    bool readFrom(Connection& connection, uint64_t now);
    // Before its deadline is judged: reads what a request has received, or
    // writes what the client has made room for; false when it is gone.
    bool catchUp(Connection& connection, uint64_t now);
    // Takes bytes of the stream: 1 when the request wants more, 0 when it is
    // dispatched or refused, -1 when the connection is gone.
    int take(Connection& connection, const char* data, size_t length, uint64_t now);
    void dispatch(Connection& connection, uint64_t now);
    // Under m_mutex: whether a request of share (of rank) queued now (its
    // client having ended its side: ended) would wait longer than the
    // settings allow.
    bool waitTooLong(uint64_t share, Admission::Rank rank, bool ended, uint64_t now) const;
    void startReply(Connection& connection, std::string head, std::string body, uint64_t now);
    void startReply(Connection& connection, std::string reply, uint64_t now) {
        startReply(connection, std::move(reply), std::string(), now);
    }
    // Writes what is pending; false when the connection is gone.
    bool flush(Connection& connection, uint64_t now);
    // The replies whose bytes their clients have yet to take, as the
    // admission policy sees them.
    std::vector<Admission::Reply> repliesUnderWay(uint64_t now) const;
    // Closes the replies the admission policy chooses until a new reply of
    // bytes to a client of rank is within the total of untaken bytes; false
    // when it is not.
    bool roomForOutput(size_t bytes, Admission::Rank rank, uint64_t now);
    // Makes room for what workers wait to reserve, and tells them what
    // replies hold now.
    void makeRoomForReservations(uint64_t now);
    // Under m_mutex: the next request for a worker (see the class), or
    // null when none may be taken now.
    std::unique_ptr<Exchange> nextJob();
    // Under m_mutex: the queue as the admission policy's line sees it, and
    // what it needs of the sources.
    std::vector<Admission::Line::Entry> line() const;
    Admission::Line::Sources lineSources(uint64_t now) const;
    // Under m_mutex, from the loop: makes room in a full queue for a request
    // of share (of rank; its client having ended its side: ended), taking
    // out (for the loop to refuse) of the requests of each rank from the
    // strangers' up to the newcomer's, the newest whose client has ended
    // its side when this one's has not, else the newest of the shares
    // holding most (of those, the one that cost most of late), to a
    // newcomer of a higher rank whatever it holds, else when it holds more
    // than the newcomer's share would; null when none gives way. Known
    // requests never give way to a stranger.
    std::unique_ptr<Exchange> roomInQueue(uint64_t share, Admission::Rank rank, bool ended);
    // Takes the connection's request out of the queues, for the loop to end
    // the connection; false when none waits (a worker has it).
    bool takenBack(const Connection& connection);
    // The client of a dispatched request has ended its side: its request
    // comes after every other and waits no longer than queueWaitMs in all.
    void clientEnded(Connection& connection);
    // That time is over: a request still waiting for a worker is taken out
    // and answered 503.
    void waitedTooLong(Connection& connection, uint64_t now);
    // The client of a dispatched request has reset the connection: a
    // request that waits for a worker is taken out and its connection
    // closed.
    void givenUp(Connection& connection);
    // Under m_mutex: requests of one share that workers may be running, and
    // those they run.
    size_t shareLimit() const;
    size_t inHandlersOf(uint64_t share) const;
    // Under m_mutex: what the share's handlers took of the processor of
    // late, in whole ms (costs within a millisecond are alike; one not
    // charged yet, what one request takes of late); whether its
    // handlers are known to take little (on average at most half of what
    // they all take of late, m_handlerCpuUs, its costliest one of late no
    // more than that).
    uint64_t costMs(uint64_t share, uint64_t now) const;
    bool lightShare(uint64_t share, uint64_t now) const;
    // Workers that strangers' requests (not known ones) may have at once
    // (Admission::strangersWorkers on the process's cores), and all of them,
    // light sources' included.
    Admission::StrangersWorkers strangersShare() const;
    size_t strangersWorkers() const;
    // Under m_mutex: which strangers' requests a free worker may take now.
    Admission::Line::Strangers strangersMayRun() const;
    // Under m_mutex: releases what an exchange had reserved (known: of a
    // known client).
    void release(size_t reserved, bool known);
    // Under m_mutex: whether a reply of bytes to known clients is within
    // what they may leave untaken whatever strangers hold (one source's
    // outputBytesPerSource, for all of them together).
    bool knownAllowanceFits(size_t bytes) const;
    // Whether a new reply of bytes to share fits what the source may leave
    // untaken, once the replies the admission policy chooses are closed; a
    // source leaving nothing else untaken always fits.
    bool roomForOutputOf(uint64_t share, size_t bytes, uint64_t now);
    void drain(Connection& connection, uint64_t now);
    // After the lingering time: ends the connection when the system holds
    // none of its reply any more, resets it when its client has stopped
    // taking the rest.
    void endLingering(Connection& connection, uint64_t now);
    void close(uint64_t id);
    // Ends a connection the server gives up: reset when a reply is under
    // way, so that the system drops what it still holds of it.
    void drop(uint64_t id);
    void takeCompletions(uint64_t now);
    // From a worker: false when the loop has ended and takes it no more.
    // With the exchange its handler has answered (or left), whose answer
    // no longer counts in the wait foreseen for a request from the same
    // moment (its thread is counted busy until the handler returns).
    bool complete(Completion completion, Exchange* answered = nullptr);
    // Under m_mutex: the exchange's handler has answered; what it took
    // joins the handlers' time of late.
    void handlerAnswered(Exchange& exchange);
    // Under m_mutex: the exchange's handler has returned (answered too, if
    // it had not); its worker is free.
    void handlerDone(Exchange& exchange);
    void wakeLoop();
    void refuse(Refusals& refusals);
    // The loop: logs counts whose interval is over; the milliseconds until
    // the next is due, or -1.
    int logDueRefusals();

    Settings m_settings;
    // The server's own local user (its effective one when it started).
    uint32_t m_ownUser = 0;
    Handler m_handler;
    bool m_running = false;
    std::vector<int> m_listeners;
    std::vector<int> m_ports;
    int m_wake[2] = {-1, -1};
    int m_spare = -1;
    // The loop's socket for looking up loopback clients' users: kept, so
    // that a lookup needs no descriptor when the process has none left.
    int m_diagnosis = -1;
    // Without a spare, accepting waits until then (a monotonic ms time).
    uint64_t m_acceptPausedUntil = 0;
    // Settings::cores, or those the process may run on (0: not known) as the
    // loop read them last, at most a second ago: the process may be moved
    // while it runs.
    std::atomic<size_t> m_cores{0};
    uint64_t m_coresReadMs = 0;
    std::thread m_loop;
    std::vector<std::thread> m_workers;

    std::mutex m_mutex;
    // One for each worker but the priority lane's own; under m_mutex, those
    // idle, the one free last at the back.
    std::vector<std::unique_ptr<WorkerWait>> m_workerWaits;
    std::vector<WorkerWait*> m_idle;
    std::condition_variable m_priorityReady;
    std::condition_variable m_roomMade;
    std::deque<std::unique_ptr<Exchange>> m_jobs;
    std::deque<std::unique_ptr<Exchange>> m_priorityJobs;
    // Workers (not the priority lane's own) in a handler, and how long the handler took of
    // late on the requests that are not of priority paths (µs, smoothed).
    size_t m_busy = 0;
    uint64_t m_handlerUs = 0;
    // The processor time a handler took of late on those requests (µs,
    // smoothed): what a source's cost is judged against.
    uint64_t m_handlerCpuUs = 0;
    // Of m_busy, those running strangers' requests.
    size_t m_strangersBusy = 0;
    // As m_busy and m_strangersBusy, those whose handler has not answered
    // yet: what the wait foreseen for a queued request counts.
    size_t m_answering = 0;
    size_t m_strangersAnswering = 0;
    // Requests in handlers, by share (as m_busy).
    std::map<uint64_t, size_t> m_inHandlers;
    // What each share's handlers took of the processor of late (µs).
    Admission::Charges m_charges;
    // Reserved by exchanges for replies being built; what the replies
    // of the connections held when the loop last counted; what workers wait
    // to reserve, and a count of the loop's answers to them.
    size_t m_reserved = 0;
    size_t m_untakenSeen = 0;
    size_t m_roomWanted = 0;
    // One of those waiting is a known client's request.
    bool m_roomWantedByKnown = false;
    // Of m_reserved and m_untakenSeen, known clients' share.
    size_t m_knownReserved = 0;
    size_t m_knownUntakenSeen = 0;
    uint64_t m_roomPasses = 0;
    std::vector<Completion> m_completions;
    bool m_stopping = false;
    bool m_loopDone = false;

    // The loop's own.
    std::map<uint64_t, std::unique_ptr<Connection>> m_connections;
    // Places held, by share, and who gives way.
    Admission m_places;
    // Connections answered 503 and lingering, holding no place, in all and
    // by source.
    size_t m_turnedAway = 0;
    std::map<uint64_t, size_t> m_turnedAwayBySource;
    base::SourceRate m_connectRate;
    uint64_t m_nextId = 1;
    // Counts every connect and read, ordering the connections' last ones.
    uint64_t m_heard = 0;
    Refusals m_overCap{"Connections answered 503 at once, over the count per client or in all"};
    Refusals m_overRate{
        "Connections answered 503 and closed at once, their source connecting faster than the rate"};
    Refusals m_givenUp{"Requests dropped before a worker took them, their client gone"};
    Refusals m_evicted{"Connections closed to make room, holding a place for nothing when all were taken"};
    Refusals m_madeRoom{
        "Strangers' connections closed or requests answered 503 to make room for a known client, all places "
        "taken"};
    Refusals m_outpaced{
        "Replies dropped to make room, taken slowest of the source holding most places when all were taken"};
    Refusals m_timedOut{"Connections closed, their request not complete in time"};
    Refusals m_refused{"Requests refused, malformed or too large"};
    Refusals m_busy503{"Requests answered 503, the queue for a worker full or its wait too long"};
    Refusals m_noDescriptor{"Connections refused, no descriptor left"};
    Refusals m_slowReaders{"Replies dropped, their client taking them slower than the least pace"};
    Refusals m_overOutput{
        "Replies dropped behind the least pace or refused 503, their client leaving too many bytes untaken"};
    Refusals m_overOutputTotal{
        "Replies dropped or refused, all clients together leaving too many bytes untaken"};
    Refusals m_pollFailures{"Loop passes whose poll failed, the loop resting a moment before the next"};
};

}  // namespace net
}  // namespace quorvex

#endif
