#ifndef QUORVEX_ASE_BYTERANGEDOWNLOADERSTATE_H
#define QUORVEX_ASE_BYTERANGEDOWNLOADERSTATE_H

#include <cstdint>

#include "ByteRangeDownloader.h"

namespace quorvex {
namespace ase {

// The connection states of a byte-range downloader: process-wide singletons
// without data that act on the downloader they are given. The base answers
// every event by ignoring it, except that suspend, resume and
// setReceiveAllowed record what the owner asked for.
class ByteRangeDownloaderBaseState {
public:
    virtual ~ByteRangeDownloaderBaseState() = default;
    virtual int32_t getId() const = 0;
    virtual const char* getName() const = 0;
    virtual void enter(ByteRangeDownloader& d, const net::MicroTime& now);
    virtual void exit(ByteRangeDownloader&, const net::MicroTime&) {}
    virtual int onConnectionEvent(ByteRangeDownloader&, const net::MicroTime&) { return 0; }
    virtual int onResponseEvent(ByteRangeDownloader&, const net::MicroTime&,
                                ByteRangeDownloader::ReceivingTaskList&) {
        return 0;
    }
    virtual int onTimer(ByteRangeDownloader&, const net::MicroTime&) { return 0; }
    virtual int suspend(ByteRangeDownloader& d, const net::MicroTime& now);
    virtual int resume(ByteRangeDownloader& d, const net::MicroTime& now);
    virtual int setReceiveAllowed(ByteRangeDownloader& d, const net::MicroTime& now, bool allowed);
};

class ByteRangeDownloaderDisconnectedState : public ByteRangeDownloaderBaseState {
public:
    static ByteRangeDownloaderDisconnectedState* instance();
    int32_t getId() const override { return ByteRangeDownloader::DISCONNECTED; }
    const char* getName() const override { return "Disconnected State"; }
    void enter(ByteRangeDownloader& d, const net::MicroTime& now) override;
    void exit(ByteRangeDownloader& d, const net::MicroTime& now) override;
};

class ByteRangeDownloaderConnectingState : public ByteRangeDownloaderBaseState {
public:
    static ByteRangeDownloaderConnectingState* instance();
    int32_t getId() const override { return ByteRangeDownloader::CONNECTING; }
    const char* getName() const override { return "Connecting State"; }
    int onConnectionEvent(ByteRangeDownloader& d, const net::MicroTime& now) override;
};

class ByteRangeDownloaderWaitingToReconnectState : public ByteRangeDownloaderBaseState {
public:
    static ByteRangeDownloaderWaitingToReconnectState* instance();
    int32_t getId() const override { return ByteRangeDownloader::WAITING_TO_RECONNECT; }
    const char* getName() const override { return "Waiting To Reconnect State"; }
    void enter(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int onTimer(ByteRangeDownloader& d, const net::MicroTime& now) override;
};

class ByteRangeDownloaderIdleState : public ByteRangeDownloaderBaseState {
public:
    static ByteRangeDownloaderIdleState* instance();
    int32_t getId() const override { return ByteRangeDownloader::IDLE; }
    const char* getName() const override { return "Idle State"; }
    int onConnectionEvent(ByteRangeDownloader& d, const net::MicroTime& now) override;
};

class ByteRangeDownloaderDownloadingState : public ByteRangeDownloaderBaseState {
public:
    static ByteRangeDownloaderDownloadingState* instance();
    int32_t getId() const override { return ByteRangeDownloader::DOWNLOADING; }
    const char* getName() const override { return "Downloading State"; }
    void enter(ByteRangeDownloader& d, const net::MicroTime& now) override;
    void exit(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int onConnectionEvent(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int onResponseEvent(ByteRangeDownloader& d, const net::MicroTime& now,
                        ByteRangeDownloader::ReceivingTaskList& done) override;
    int onTimer(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int suspend(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int setReceiveAllowed(ByteRangeDownloader& d, const net::MicroTime& now, bool allowed) override;

private:
    void pauseAndSuspend(ByteRangeDownloader& d, const net::MicroTime& now);
};

class ByteRangeDownloaderSuspendedState : public ByteRangeDownloaderBaseState {
public:
    static ByteRangeDownloaderSuspendedState* instance();
    int32_t getId() const override { return ByteRangeDownloader::SUSPENDED; }
    const char* getName() const override { return "Suspended State"; }
    void enter(ByteRangeDownloader& d, const net::MicroTime& now) override;
    void exit(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int onConnectionEvent(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int resume(ByteRangeDownloader& d, const net::MicroTime& now) override;
    int setReceiveAllowed(ByteRangeDownloader& d, const net::MicroTime& now, bool allowed) override;
};

class ByteRangeDownloaderConnectionDownState : public ByteRangeDownloaderBaseState {
public:
    static ByteRangeDownloaderConnectionDownState* instance();
    int32_t getId() const override { return ByteRangeDownloader::CONNECTION_DOWN; }
    const char* getName() const override { return "Connection Down State"; }
    void enter(ByteRangeDownloader& d, const net::MicroTime& now) override;
    void exit(ByteRangeDownloader& d, const net::MicroTime& now) override;
};

}  // namespace ase
}  // namespace quorvex

#endif
