#ifndef QUORVEX_ZEQ_ZEQ_H
#define QUORVEX_ZEQ_ZEQ_H

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "ConditionVariable.h"
#include "ConsoleSink.h"
#include "LogFileSink.h"
#include "Mutex.h"
#include "Noncopyable.h"
#include "ReadWriteLock.h"
#include "Request.h"
#include "Response.h"
#include "Thread.h"
#include "ThreadPool.h"
#include "Variant.h"

namespace quorvex {

class IZokLib;

namespace zeq {

class EventConnection;
class QuitThread;
class TelnetConsole;
class ZokaBridge;
class ZvObject;

// The bridge hub: the one object through which script hosts reach native
// services. It keeps the tree of script objects rooted at "zoka" with a
// registry by dotted path, runs script requests on its pool, delivers every
// reply and event to the event connections whose filters admit it, and owns
// the process's logging attachments (console sink, log file, console
// commands, telnet console). One hub per process; the application builds
// it, calls init and start, and at the end shutdown before deleting it.
//
// No hub lock is held while an object handles a request or a connection
// writes.
class ZEQ : private base::Noncopyable {
public:
    enum Status { Stopped = 0, Starting = 1, Running = 2, ShuttingDown = 3 };

    class CommandHandler;

    // Starts the log message sender, opens the "logfile" option's file,
    // attaches the application's console sink at the "loglevel" level,
    // starts the telnet console unless "disable-telnet" is set or
    // "telnet-port" is 0, and registers the console commands.
    ZEQ();
    // Waits for a quit thread, releases the telnet console and the sinks and
    // stops the message sender. Call shutdown first.
    virtual ~ZEQ();

    // The process's hub; null before the constructor finishes and after the
    // destructor.
    static ZEQ* instance();
    static Status status();

    // Builds the root and starts the request pool; false when the data path
    // is missing, the "trace-areas" option is "list" or invalid, or the hub
    // is not Stopped.
    virtual bool init();
    // Starts the core library through the root and publishes every
    // property; after a successful init.
    virtual void start();
    // Running: stops the root, the telnet console, the console commands, the
    // pool, the connections and the core library, drops the tree and ends
    // Stopped (true). ShuttingDown: waits for that shutdown (true once it
    // ended Stopped). Stopped or Starting: false.
    virtual bool shutdown();
    // Starts the telnet console for a test-driver address set by the
    // server, when the address is not empty, none runs, the operator did
    // not disable the console and the port is not 0.
    virtual void startTelnetServer(const std::string& testDriverAddress);

    // Sends "aboutToQuit" to every connection and shuts the hub down once
    // they are all removed, or after 2000 ms; a quit while one waits changes
    // nothing.
    void quit();
    // Returns once the hub is Stopped.
    void waitForStop();

    bool addObject(const std::string& parentPath, const std::shared_ptr<ZvObject>& object);
    bool addObject(const std::shared_ptr<ZvObject>& parent, const std::shared_ptr<ZvObject>& object);
    bool removeObject(const std::string& path);
    // The live object registered under exactly that key, or empty.
    std::shared_ptr<ZvObject> findObject(const std::string& path);
    // An empty pointer erases the key; the registry keeps weak references.
    void registerObject(const std::string& key, const std::shared_ptr<ZvObject>& object);
    base::ReadWriteLock& objectLock() { return m_objectLock; }
    std::shared_ptr<ZokaBridge> root();
    std::shared_ptr<IZokLib> getZokLib();

    // Hands the request to the root's queue (normally the pool); dropped
    // with an error without a root. Moved, not copied, into the pool's job.
    // False when it was dropped for want of a root, of a running hub or of
    // room in the pool's queue: nothing will answer it, so the poster tells
    // its requester (the script binding answers false). A request for a
    // missing target is taken (and reported as a protocol error).
    bool postRequest(Request request);
    // Finds the target and lets it handle the request on this thread; false
    // (logged) for an invalid request or a missing target.
    base::Variant processRequest(const Request& request);
    // The same for a request queued earlier: the target found when it was
    // queued serves while the registry has not changed since that lookup
    // (generation, from findTarget), which spares the pool a second lookup.
    base::Variant processRequest(const Request& request, const std::weak_ptr<ZvObject>& queuedTarget,
                                 uint64_t generation);
    // The target of a request, or empty with the reason logged; with
    // generation, also the registry's generation the lookup saw.
    std::shared_ptr<ZvObject> findTarget(const Request& request, uint64_t* generation = nullptr);
    // Runs the job on the pool while the hub is Running; false (job
    // discarded) otherwise, or when the pool refused it.
    bool postJob(base::ThreadPoolJob* job);

    // A new connection takes the object tree between an ObjectSyncStart and
    // an ObjectSyncComplete message (when a root exists).
    void addEventConnection(const std::shared_ptr<EventConnection>& connection);
    // Removes the connection and calls its finish; the last quit-pending
    // connection's removal ends a quit at once.
    void removeEventConnection(const std::shared_ptr<EventConnection>& connection);
    void removeAllEventConnections();
    // Offers the response to every connection whose filters admit it (a
    // confidential one only to its requester, or without one to the trusted
    // connections); connections that refuse it are removed. The number that
    // took it. Every connection takes responses in one order, the order in
    // which they were offered, whichever threads send them.
    int sendResponse(Response response);

    // How openLogFile treats the named file: Emptied creates it or empties
    // it (the configured log file, the operator's choice); New opens only a
    // file it creates (names typed at a console), so that the hub never
    // writes into or empties a file it did not make.
    enum LogFileMode { Emptied, New };
    // Replaces the log file: the current one is closed, an empty name opens
    // none. False when it cannot be opened ("Can't open %s for writing"),
    // no log file remaining.
    bool openLogFile(const std::string& fileName, LogFileMode mode = Emptied);
    // The current log file's name, empty without one.
    std::string logFileName();
    // The folder of console-chosen log files: the configured log file's,
    // else the data path.
    static std::string logDirectory();
    // The "/logfile mark" counter, process-wide.
    static int nextLogFileMark();
    static int logFileMarks();

private:
    // At a shutdown's start: lets the requests queued before it run (within
    // a bound) before the tree and the pool stop.
    void serveQueuedRequests();
    // Shuts the pool down, by the deadline when there is one.
    void stopPool(base::ThreadPool& pool, const base::Deadline* deadline);
    // Under the tree lock: the object under parent in place of its namesake,
    // which is handed back so that it goes after the lock.
    bool attachObject(const std::shared_ptr<ZvObject>& parent, const std::shared_ptr<ZvObject>& object,
                      std::shared_ptr<ZvObject>* replaced);
    friend class QuitThread;

    // Opens the current log file again, emptied; nothing without one. The
    // current file is always the hub's own: the configured one or one it
    // created.
    bool clearLogFile();
    // With the log-file mutex held: openLogFile's work, the failure logged.
    bool replaceLogFile(const std::string& fileName, LogFileMode mode);
    static void setStatus(Status status);
    std::shared_ptr<ZvObject> registered(const std::string& path) const;
    // The reasons a request found no target.
    static void reportMissingTarget(const std::string& path, bool rooted, const Request& request);
    // Offers the response to each of the connections that admits it, all at
    // once, then has each write what it has taken; those that refuse it are
    // removed. The number that took it.
    int deliver(const std::vector<std::shared_ptr<EventConnection>>& connections,
                const std::shared_ptr<const Response>& response);
    void startQuitThread(int32_t timeoutMs);
    void detachLogFile();

    // Null until a quit starts one; guarded by the quit-thread mutex.
    QuitThread* m_quitThread = nullptr;
    base::Mutex m_quitThreadMutex{MutexRank_ZEQQuitThreadMutex, "ZEQ::ZEQQuitThreadMutex"};
    // The root, the registry and every link of the object tree.
    base::ReadWriteLock m_objectLock{MutexRank_ZEQBridges, "ZEQBridges"};
    std::shared_ptr<ZokaBridge> m_root;
    std::shared_ptr<CommandHandler> m_commandHandler;
    std::map<std::string, std::weak_ptr<ZvObject>> m_registry;
    // Raised under the object lock (written) whenever the registry or the
    // root changes; read without it by the pool.
    std::atomic<uint64_t> m_registryGeneration{0};
    // The two connection sets; never held while a connection is called.
    base::ReadWriteLock m_connectionLock{MutexRank_Unranked, "ZEQEventConnections"};
    std::set<std::shared_ptr<EventConnection>> m_connections;
    std::set<std::shared_ptr<EventConnection>> m_quitPending;
    // Held while a response is offered to its connections; never while one
    // writes.
    base::Mutex m_deliveryOrderMutex{MutexRank_Unranked, "ZEQDeliveryOrder"};
    std::shared_ptr<base::Log::ConsoleSink> m_consoleSink;
    // The log file sink; two consoles may replace it at once.
    base::Mutex m_logFileMutex{MutexRank_Unranked, "ZEQLogFile"};
    std::shared_ptr<base::Log::LogFileSink> m_logFileSink;
    // Guarded by the object lock.
    std::shared_ptr<TelnetConsole> m_telnetServer;
    // Guarded by the status mutex.
    std::shared_ptr<base::ThreadPool> m_threadPool;
};

// The hub's quit thread: waits on its condition while its time-out is not
// 0, ends the wait when it runs out, then shuts the hub down.
class QuitThread : public base::Thread {
public:
    QuitThread(ZEQ* hub, int32_t timeoutMs);
    void setTimeout(int32_t timeoutMs);
    void Run() override;

private:
    ZEQ* const m_hub;
    base::ConditionVariable m_condition;
    base::Mutex m_mutex{MutexRank_ZEQQuitThread, "ZEQQuitThread"};
    int32_t m_timeoutMs;
};

}  // namespace zeq
}  // namespace quorvex

#endif
