#ifndef ZQBINDER_PCIPCTHREADSTATE_H
#define ZQBINDER_PCIPCTHREADSTATE_H

#include <cstdint>

#include "PCBinder.h"
#include "PCParcel.h"
#include "ZqDriverAbi.h"

namespace QZR0400 {

class PCProcessState;

// A thread's end of the IPC driver: its commands collect in out, what the
// driver returns lands in in. Made on a thread's first use, kept in
// thread-local storage; only that thread uses it.
class PCIPCThreadState {
public:
    static bool CreateTLSKey();
    // Null in single-process mode and after shutdown.
    static PCIPCThreadState* Self();
    static void shutdown();
    // What the end of the calling thread does to its state, done now: the
    // thread leaves the driver before whoever waits for its body goes on
    // (an ending process's statics may be gone by the time the thread's own
    // end would run it).
    static void endThread();

    PCProcessState* process() const { return m_process; }
    int clearLastError();
    int getCallingPid() const { return callingPid; }
    int getCallingUid() const { return callingUid; }
    // Uid in the high word, pid in the low word.
    int64_t clearCallingIdentity();
    void restoreCallingIdentity(int64_t token);
    void clearCaller();

    // Two-way calls of this process that begin from now on end with
    // TIMED_OUT when their reply has not come within ms (at least 1), and
    // the late reply is dropped; WAIT_FOREVER, the default, waits for the
    // reply as long as the driver does. Any thread. Over the broker only: a
    // real driver's calls wait as it lets them.
    static constexpr uint32_t WAIT_FOREVER = 0xFFFFFFFFu;
    static void SetCallTimeout(uint32_t ms);
    static uint32_t CallTimeout();

    int transact(int handle, uint32_t code, const PCParcel& data, PCParcel* reply, uint32_t flags);
    int sendReply(const PCParcel& reply, uint32_t flags);
    int waitForResponse(PCParcel* reply, int* acquireResult);
    int executeCommand(int command);
    int talkWithDriver(bool doReceive);
    int writeTransactionData(int command, uint32_t flags, int handle, uint32_t code, const PCParcel& data,
                             int* statusBuffer);
    void flushCommands();
    int JoinThreadPool(bool isMain);

    // The release function of delivered buffers: queued, sent with the
    // calling thread's next exchange.
    static void freeBuffer(const uint8_t* data, const uint32_t* objects, void* cookie);
    int incWeakHandle(int handle);
    int decWeakHandle(int handle);
    int incStrongHandle(int handle);
    int decStrongHandle(int handle);
    int delBinderNode(PCBinder* binder);
    // Only the first reference is kept.
    void setTheContextObject(const PCBinder_SP<PCBinder>& object);
    void stopProcess(bool immediate);

    int SetTimeInDriver(unsigned long value);
    int GetTimeInDriver(unsigned long* value);
    int SetTimeInDriverNoWait(unsigned long value);
    int GetTimeInDriverWait(unsigned long* value);
    int SetRPCAgent();
    int SetDebugThread();
    int GetDebugVersionInfo(uint32_t* out);
    int Dbg_talkWithDriver(zqbinder_dbg_write_read* exchange);
    // readCount: the read buffer's room on entry, the bytes read on return.
    int GetInfoFromDriver(uint32_t command, const void* payload, uint32_t length, void** readBuffer,
                          uint32_t* readCount);
    int SetInfoInDriver(uint32_t command, const void* payload, uint32_t length);
    int SetDebugInfoInDriver(uint32_t module, uint32_t level, uint32_t verbosity);
    int DebugInfoThreadKill();
    int SetZQBinderFailFlagInDriver(bool flag);
    int SetZQBinderFailInfo(const void* info, uint32_t length);
    // Bytes the driver wrote: buffers of 200 failure records of 208 bytes
    // and 100 hang records of 168 bytes.
    int GetZQBinderFailInfo(void* buffer);
    int GetBinderHangData(void* buffer);
    // The class name of a live object, by its registry id (never an
    // address), into name (256 bytes); empty when none answered.
    int GetNativeObjName(uint32_t objectId, int a, int b, char* name);

    PCParcel in;
    PCParcel out;

private:
    PCIPCThreadState();
    ~PCIPCThreadState();
    static void threadDestructor(void* state);
    int driverFd() const;
    // After a call or reply that failed (result), takes out of out what was
    // queued past queued when no write has gone since written (m_writes).
    void dropUnsent(uint32_t queued, uint64_t written, int result);
    // One request with a write of {command, argument} and no read.
    int writeNow(uint32_t command, uint32_t argument);
    int request(unsigned long number, void* argument);

    int callingPid;
    int callingUid;
    PCProcessState* m_process;
    int lastError;
    // Exchanges whose write the driver took.
    uint64_t m_writes = 0;
};

}  // namespace QZR0400

#endif
