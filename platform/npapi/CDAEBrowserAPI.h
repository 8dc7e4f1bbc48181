#ifndef NPAPI_CDAEBROWSERAPI_H
#define NPAPI_CDAEBROWSERAPI_H

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// A message of the CI+ module's SAS session (this host sends none).
struct SASMessage {
    std::string data;
};

// Told of the SAS session with the CI+ module, on the browser extension's
// own thread.
class ISASListener {
public:
    virtual ~ISASListener();
    virtual void OnSASMessageReceived(SASMessage* message) = 0;
    virtual void OnSASSession(bool open) = 0;
};

// The browser's extension for the TV's applications: the current page's
// trust, the application's boundary, and the CI+ module's SAS session and
// DRM types. One per process; the answers are the current page's.
class CDAEBrowserAPI {
public:
    static CDAEBrowserAPI* Instance();

    // Plug-in side; any thread.
    // Whether the current application is trusted.
    bool IsTrusted();
    // Whether the origin ("scheme://authority") lies in the application's
    // boundary: equal, ignoring letter case, to one of its origins.
    bool IsURLInAppBoundary(const std::string& origin);
    bool IsSASSessionOpen();
    // The CI+ module's DRM types: comma-separated script string literals
    // (or bare words), as the module reports them.
    void GetCIPlusDrmType(std::string& text);
    // The listener is told of every session change from now on, on the
    // extension's thread. No lock of the extension is held while it is
    // told.
    void AddSASListener(ISASListener* listener);
    // From when this returns, the listener is not told anything any more: a
    // call that is telling it on the extension's thread is waited for
    // (except from that call itself), so the caller may then delete it.
    void RemoveSASListener(ISASListener* listener);

    // Host side.
    void configure(bool trusted, std::vector<std::string> boundary, std::string drmTypes, bool sessionOpen);
    // Any thread: the extension's thread opens or closes the session and
    // tells every listener, in the order asked.
    void changeSession(bool open);
    // Any thread: done runs on the extension's thread once every change
    // asked for before has been told.
    void afterChanges(std::function<void()> done);
    // Ends the extension's thread (changes not yet told are dropped); the
    // next change starts it again.
    void stop();

private:
    CDAEBrowserAPI() = default;
    void enqueueLocked(std::function<void()> work);
    void run();

    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_trusted = false;
    std::vector<std::string> m_boundary;
    std::string m_drmTypes;
    bool m_sessionOpen = false;
    std::vector<ISASListener*> m_listeners;
    ISASListener* m_telling = nullptr;
    std::deque<std::function<void()>> m_work;
    bool m_stopping = false;
    std::thread m_thread;
};

#endif
