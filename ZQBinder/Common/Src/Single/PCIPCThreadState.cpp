#include "PCIPCThreadState.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>

#include "PCErrorNumber.h"
#include "PCLog.h"
#include "PCProcessState.h"
#include "QZRMain.h"
#include "ZqDevice.h"

namespace QZR0400 {

namespace {

const char kSource[] = "ZQBinder/Common/Src/Single/PCIPCThreadState";

// Debug-exchange commands.
const uint32_t DBG_SET_DEBUG_INFO = 0x400c6314;
const uint32_t DBG_GET_HANG_STAT = 0x00006315;
const uint32_t DBG_KILL_INFO_THREAD = 0x00006317;
const uint32_t DBG_GET_OBJECT_NAME = 0x400c6318;
const uint32_t DBG_SET_FAIL_INFO = 0x40d0631a;
const uint32_t DBG_GET_FAIL_INFO = 0x80d0631b;
const uint32_t DBG_SET_FAIL_FLAG = 0x4004631d;
const uint32_t kFailInfoBytes = 208;  // one record
const uint32_t kFailBytes = 200 * kFailInfoBytes;
const uint32_t kHangBytes = 100 * 168;
const uint32_t kObjectNameBytes = 256;

pthread_key_t s_key;
bool s_haveKey = false;
std::atomic<uint32_t> s_callTimeout{PCIPCThreadState::WAIT_FOREVER};
bool s_shutdown = false;
pthread_mutex_t s_contextLock = PTHREAD_MUTEX_INITIALIZER;
PCBinder_SP<PCBinder>* s_contextObject = nullptr;

}  // namespace

bool PCIPCThreadState::CreateTLSKey() {
    if (s_haveKey) return true;
    if (pthread_key_create(&s_key, threadDestructor) != 0) {
        PCLog::_PCAssert_Rel("0", kSource, __LINE__, "[QZR|%s|Error] pthread_key_create() Failed!\n",
                             __func__);
        return false;
    }
    s_haveKey = true;
    s_shutdown = false;
    return true;
}

PCIPCThreadState* PCIPCThreadState::Self() {
    if (g_single || s_shutdown || !s_haveKey) return nullptr;
    if (void* state = pthread_getspecific(s_key)) return static_cast<PCIPCThreadState*>(state);
    PCIPCThreadState* state = new (std::nothrow) PCIPCThreadState;
    if (state && pthread_setspecific(s_key, state) != 0) {
        delete state;
        return nullptr;
    }
    return state;
}

void PCIPCThreadState::shutdown() {
    if (g_single) return;
    s_shutdown = true;
    if (!s_haveKey) return;
    delete static_cast<PCIPCThreadState*>(pthread_getspecific(s_key));
    pthread_setspecific(s_key, nullptr);
    s_haveKey = false;
}

void PCIPCThreadState::endThread() {
    if (g_single || !s_haveKey) return;
    void* state = pthread_getspecific(s_key);
    if (!state) return;
    pthread_setspecific(s_key, nullptr);
    threadDestructor(state);
}

PCIPCThreadState::PCIPCThreadState()
    : callingPid(0), callingUid(0), m_process(PCProcessState::Self()), lastError(0) {
    in.SetDataCapacity(256);
    out.SetDataCapacity(256);
    clearCaller();
}

PCIPCThreadState::~PCIPCThreadState() {
    in.freeData();
    out.freeData();
}

void PCIPCThreadState::threadDestructor(void* argument) {
    PCIPCThreadState* state = static_cast<PCIPCThreadState*>(argument);
    if (!state) return;
    state->flushCommands();
    if (state->driverFd() >= 0) ZqDeviceIoctl(state->driverFd(), ZQBINDER_THREAD_EXIT, nullptr);
    delete state;
}

int PCIPCThreadState::driverFd() const {
    return m_process ? m_process->driverFd : -1;
}

int PCIPCThreadState::clearLastError() {
    const int error = lastError;
    lastError = 0;
    return error;
}

int64_t PCIPCThreadState::clearCallingIdentity() {
    const int64_t token =
        (static_cast<int64_t>(static_cast<uint32_t>(callingUid)) << 32) | static_cast<uint32_t>(callingPid);
    clearCaller();
    return token;
}

void PCIPCThreadState::restoreCallingIdentity(int64_t token) {
    callingUid = static_cast<int>(static_cast<uint64_t>(token) >> 32);
    callingPid = static_cast<int>(token & 0xffffffff);
}

void PCIPCThreadState::clearCaller() {
    callingPid = getpid();
    callingUid = static_cast<int>(getuid());
}

int PCIPCThreadState::talkWithDriver(bool doReceive) {
    const bool needRead = in.DataPosition() >= in.DataSize();
    const uint32_t writeSize = !doReceive || needRead ? out.DataSize() : 0;
    zqbinder_write_read exchange{};
    exchange.write_size = writeSize;
    exchange.write_buffer = reinterpret_cast<uintptr_t>(out.Data());
    if (doReceive && needRead) {
        exchange.read_size = in.DataCapacity();
        exchange.read_buffer = reinterpret_cast<uintptr_t>(in.Data());
    }
    if (exchange.write_size == 0 && exchange.read_size == 0) return 0;
    int result;
    do {
        result = ZqDeviceIoctl(driverFd(), ZQBINDER_WRITE_READ, &exchange) == 0 ? 0 : -errno;
    } while (result == -EINTR);
    if (result < 0) return result;
    if (exchange.write_consumed > 0) {
        ++m_writes;
        if (exchange.write_consumed < out.DataSize()) {
            out.remove(0, static_cast<uint32_t>(exchange.write_consumed));
        } else {
            out.SetDataSize(0);
            out.SetDataPosition(0);
        }
    }
    if (exchange.read_consumed > 0) {
        in.SetDataSize(static_cast<uint32_t>(exchange.read_consumed));
        in.SetDataPosition(0);
    }
    return 0;
}

int PCIPCThreadState::writeTransactionData(int command, uint32_t flags, int handle, uint32_t code,
                                           const PCParcel& data, int* statusBuffer) {
    zqbinder_transaction_data record{};
    record.target = static_cast<uint32_t>(handle);
    record.code = code;
    record.flags = flags;
    record.code_word = (code & 0x0fffffff) | (data.IsEncrypted() ? 0x10000000u : 0);
    const int error = data.ErrorCheck();
    if (error == 0) {
        record.data_size = data.ipcDataSize();
        record.data = reinterpret_cast<uintptr_t>(data.ipcData());
        record.offsets_size = 4 * uintptr_t{data.ipcObjectsCount()};
        record.offsets = reinterpret_cast<uintptr_t>(data.ipcObjects());
        record.shared_mem = data.IsSharedMem() ? 1 : 0;
    } else if (statusBuffer) {
        record.flags |= ZQBINDER_FLAG_STATUS_CODE;
        *statusBuffer = error;
        record.data_size = sizeof(int);
        record.data = reinterpret_cast<uintptr_t>(statusBuffer);
    } else {
        lastError = error;
        return error;
    }
    out.WriteInt32(command);
    out.Write(&record, sizeof record);
    return 0;
}

void PCIPCThreadState::SetCallTimeout(uint32_t ms) {
    s_callTimeout = ms == 0 ? 1 : ms;
}

uint32_t PCIPCThreadState::CallTimeout() {
    return s_callTimeout;
}

int PCIPCThreadState::transact(int handle, uint32_t code, const PCParcel& data, PCParcel* reply,
                               uint32_t flags) {
    int error = data.ErrorCheck();
    const uint32_t queued = out.DataSize();
    const uint64_t written = m_writes;
    if (error == 0) {
        flags |= ZQBINDER_FLAG_ACCEPT_FDS;
        const bool waiting = code == static_cast<uint32_t>(PCBinder::GET_SERVICE_WAIT_TRANSACTION) ||
                             code == static_cast<uint32_t>(PCBinder::ADD_SERVICE_WAIT_TRANSACTION);
        error = writeTransactionData(static_cast<int>(waiting ? CMD_TRANSACTION_WAIT : CMD_TRANSACTION),
                                     flags, handle, code, data, nullptr);
    }
    if (error != 0) {
        if (reply) reply->SetError(error);
        lastError = error;
        return error;
    }
    PCParcel scratch;
    // The time-out goes with this call's write and bounds its waits; a call
    // made from a handler run meanwhile sets its own and puts this one back.
    const bool twoWay = !(flags & ZQBINDER_FLAG_ONE_WAY);
    const uint32_t replaced = ZqDeviceSetCallTimeout(twoWay ? s_callTimeout.load() : WAIT_FOREVER);
    const int result = waitForResponse(!twoWay ? nullptr : reply ? reply : &scratch, nullptr);
    ZqDeviceSetCallTimeout(replaced);
    dropUnsent(queued, written, result);
    return result;
}

int PCIPCThreadState::waitForResponse(PCParcel* reply, int* acquireResult) {
    int result = 0;
    for (;;) {
        result = talkWithDriver(true);
        if (result < 0) break;
        if (in.DataAvail() == 0) continue;
        const uint32_t command = static_cast<uint32_t>(in.ReadInt32());
        if (command == RET_TRANSACTION_COMPLETE) {
            if (!reply && !acquireResult) break;
            continue;
        }
        if (command == RET_DEAD_REPLY) {
            result = PCErrorNumber::DEAD_OBJECT;
            break;
        }
        if (command == RET_FAILED_REPLY) {
            result = PCErrorNumber::FAILED_TRANSACTION;
            break;
        }
        if (command == RET_FAILED_REPLY_NO_MEM) {
            result = PCErrorNumber::FAILED_TRANSACTION_NO_MEM;
            break;
        }
        if (command == RET_ACQUIRE_RESULT) {
            const int value = in.ReadInt32();
            if (!acquireResult) continue;
            *acquireResult = value ? 0 : PCErrorNumber::INVALID_OPERATION;
            result = 0;
            break;
        }
        if (command == RET_REPLY) {
            zqbinder_transaction_data record;
            if (in.Read(&record, sizeof record) != 0) {
                result = PCErrorNumber::NOT_ENOUGH_DATA;
                break;
            }
            const uint8_t* data = reinterpret_cast<const uint8_t*>(record.data);
            const uint32_t* objects = reinterpret_cast<const uint32_t*>(record.offsets);
            if (!reply) {
                freeBuffer(data, objects, this);
                continue;
            }
            if (record.flags & ZQBINDER_FLAG_STATUS_CODE) {
                result = PCErrorNumber::BAD_VALUE;
                if (record.data_size >= sizeof(int)) std::memcpy(&result, data, sizeof(int));
                freeBuffer(data, objects, this);
                break;
            }
            reply->ipcSetDataReference(data, static_cast<uint32_t>(record.data_size), objects,
                                       static_cast<uint32_t>(record.offsets_size / 4), freeBuffer, this,
                                       (record.code_word >> 28) != 0, record.shared_mem != 0);
            result = reply->ipcUnpackReceived();
            if (result == 0) return 0;
            break;
        }
        result = executeCommand(static_cast<int>(command));
        if (result != 0) break;
    }
    // A call whose reply was late, told by the driver or by a driver that
    // did not answer itself.
    if (result == -ETIMEDOUT) result = PCErrorNumber::TIMED_OUT;
    if (result != 0) {
        if (acquireResult) *acquireResult = result;
        if (reply) reply->SetError(result);
        lastError = result;
    }
    return result;
}

int PCIPCThreadState::executeCommand(int word) {
    const uint32_t command = static_cast<uint32_t>(word);
    int result = 0;
    switch (command) {
        case RET_ERROR:
            result = in.ReadInt32();
            break;
        case RET_OK:
        case RET_NOOP:
            break;
        case RET_INCREFS:
        case RET_ACQUIRE: {
            zqbinder_ptr_cookie words{};
            in.Read(&words, sizeof words);
            out.WriteInt32(static_cast<int>(command == RET_INCREFS ? CMD_INCREFS_DONE : CMD_ACQUIRE_DONE));
            out.Write(&words, sizeof words);
            break;
        }
        case RET_RELEASE:
        case RET_DECREFS: {
            zqbinder_ptr_cookie words{};
            in.Read(&words, sizeof words);
            break;
        }
        case RET_DEAD_BINDER:
        case RET_CLEAR_DEATH_DONE:
            // The library registers no death notifications: no id names a
            // record of this process, so none is acted on.
            in.ReadInt32();
            break;
        case RET_SPAWN_THREAD:
            if (m_process) m_process->spawnPooledThread(false);
            break;
        case RET_FINISHED:
            result = PCErrorNumber::TIMED_OUT;
            break;
        case RET_TRANSACTION: {
            zqbinder_transaction_data record;
            if (in.Read(&record, sizeof record) != 0) {
                result = PCErrorNumber::NOT_ENOUGH_DATA;
                lastError = result;
                return result;
            }
            PCParcel buffer;
            const bool encrypted = (record.code_word >> 28) != 0;
            buffer.ipcSetDataReference(reinterpret_cast<const uint8_t*>(record.data),
                                       static_cast<uint32_t>(record.data_size),
                                       reinterpret_cast<const uint32_t*>(record.offsets),
                                       static_cast<uint32_t>(record.offsets_size / 4), freeBuffer, this,
                                       encrypted, record.shared_mem != 0);
            const int64_t saved = clearCallingIdentity();
            callingPid = record.sender_pid;
            callingUid = static_cast<int>(record.sender_euid);
            PCParcel reply;
            int error = buffer.ErrorCheck();
            PCBinder* target = nullptr;
            PCBinder_SP<PCBinder> context;
            if (record.target != 0) {
                // Only a binder registered in this process right now.
                target = PCBinder::FindLocal(record.cookie);
                if (!target || record.target != record.cookie)
                    error = error ? error : PCErrorNumber::DEAD_OBJECT;
                // Region and ciphertext are checked and unpacked before any
                // handler sees the request.
                if (error == 0) error = buffer.ipcUnpackReceived();
            } else {
                pthread_mutex_lock(&s_contextLock);
                if (s_contextObject) context = *s_contextObject;
                pthread_mutex_unlock(&s_contextLock);
                target = context.ptr;
                if (!target) error = error ? error : PCErrorNumber::DEAD_OBJECT;
            }
            const bool oneWay = record.flags & ZQBINDER_FLAG_ONE_WAY;
            if (oneWay) buffer.SetAsyncFlag(1);
            const bool serviceWait =
                record.code == static_cast<uint32_t>(PCBinder::GET_SERVICE_WAIT_TRANSACTION);
            if (serviceWait && m_process) m_process->ServiceLock();
            if (error == 0) error = target->TransactNative(static_cast<int>(record.code), buffer, &reply);
            if (error != 0) reply.SetError(error);
            if (!oneWay) {
                PCParcel header;
                const PCParcel* wire = &reply;
                const int prepared = PCBinder::PrepareOutgoing(reply, header, &wire);
                if (prepared) reply.SetError(prepared);
                sendReply(*wire, 0);
            }
            if (serviceWait && m_process) m_process->ServiceUnlock();
            restoreCallingIdentity(saved);
            result = 0;
            break;
        }
        default:
            result = PCErrorNumber::UNKNOWN_ERROR;
    }
    if (result != 0) lastError = result;
    return result;
}

int PCIPCThreadState::sendReply(const PCParcel& reply, uint32_t flags) {
    int status = 0;
    const uint32_t queued = out.DataSize();
    const uint64_t written = m_writes;
    const int error = writeTransactionData(static_cast<int>(CMD_REPLY), flags, -1, 0, reply, &status);
    if (error != 0) return error;
    const int result = waitForResponse(nullptr, nullptr);
    dropUnsent(queued, written, result);
    return result;
}

void PCIPCThreadState::dropUnsent(uint32_t queued, uint64_t written, int result) {
    // A command the driver never took goes when its exchange failed (a
    // request refused whole, a reply whose connection has ended): left
    // queued, it would fail every later exchange of the thread, and it
    // names a parcel (or a status word) that is gone once the caller
    // returns.
    if (result != 0 && m_writes == written && out.DataSize() > queued) out.SetDataSize(queued);
}

void PCIPCThreadState::flushCommands() {
    if (driverFd() > 0) talkWithDriver(false);
}

int PCIPCThreadState::JoinThreadPool(bool isMain) {
    out.WriteInt32(static_cast<int>(isMain ? CMD_ENTER_THREAD : CMD_REGISTER_THREAD));
    const id_t tid = static_cast<id_t>(syscall(SYS_gettid));
    int result;
    for (;;) {
        result = talkWithDriver(true);
        if (result >= 0 && in.DataAvail() >= 4) {
            result = executeCommand(in.ReadInt32());
            setpriority(PRIO_PROCESS, tid, 0);
        } else if (result < 0) {
            setpriority(PRIO_PROCESS, tid, 0);
        } else {
            continue;
        }
        // The driver ended this thread's connection while it lives (over
        // the broker): the thread is out of the pool, and never waits for
        // work where none comes. The main thread enters again; another
        // leaves, and the driver asks for a new one when it needs it.
        if (result == -ECONNRESET && isMain) {
            out.WriteInt32(static_cast<int>(CMD_ENTER_THREAD));
            continue;
        }
        if ((result == PCErrorNumber::TIMED_OUT && !isMain) || result == -ECONNREFUSED || result == -EBADF ||
            result == -ECONNRESET)
            break;
    }
    out.WriteInt32(static_cast<int>(CMD_EXIT_THREAD));
    return talkWithDriver(false);
}

void PCIPCThreadState::freeBuffer(const uint8_t* data, const uint32_t*, void*) {
    PCIPCThreadState* state = Self();
    if (!state) return;
    const uintptr_t address = reinterpret_cast<uintptr_t>(data);
    state->out.WriteInt32(static_cast<int>(CMD_FREE_BUFFER));
    state->out.Write(&address, sizeof address);
}

int PCIPCThreadState::writeNow(uint32_t command, uint32_t argument) {
    uint32_t words[2] = {command, argument};
    zqbinder_write_read exchange{};
    exchange.write_size = sizeof words;
    exchange.write_buffer = reinterpret_cast<uintptr_t>(words);
    return ZqDeviceIoctl(driverFd(), ZQBINDER_WRITE_READ, &exchange) == 0 ? 0 : -errno;
}

int PCIPCThreadState::incWeakHandle(int handle) {
    return writeNow(CMD_INCREFS, static_cast<uint32_t>(handle));
}
int PCIPCThreadState::decWeakHandle(int handle) {
    return writeNow(CMD_DECREFS, static_cast<uint32_t>(handle));
}
int PCIPCThreadState::incStrongHandle(int handle) {
    return writeNow(CMD_ACQUIRE, static_cast<uint32_t>(handle));
}
int PCIPCThreadState::decStrongHandle(int handle) {
    return writeNow(CMD_RELEASE, static_cast<uint32_t>(handle));
}
int PCIPCThreadState::delBinderNode(PCBinder* binder) {
    return writeNow(CMD_DEL_BINDER_NODE, binder ? binder->LocalId() : 0);
}

void PCIPCThreadState::setTheContextObject(const PCBinder_SP<PCBinder>& object) {
    pthread_mutex_lock(&s_contextLock);
    if (!s_contextObject) s_contextObject = new (std::nothrow) PCBinder_SP<PCBinder>(object);
    pthread_mutex_unlock(&s_contextLock);
    int zero = 0;
    request(ZQBINDER_SET_CONTEXT_MGR, &zero);
}

void PCIPCThreadState::stopProcess(bool) {
    flushCommands();
    if (!m_process || m_process->driverFd < 0) return;
    if (ZqDeviceClose(m_process->driverFd) != 0)
        PCLog::_PCAssert_Rel("0", kSource, __LINE__, "[RPCAGENT|%s|Error] close call failed!\n", __func__);
    m_process->driverFd = -1;
}

int PCIPCThreadState::request(unsigned long number, void* argument) {
    return ZqDeviceIoctl(driverFd(), number, argument) == 0 ? 0 : -errno;
}

int PCIPCThreadState::SetTimeInDriver(unsigned long value) {
    return request(ZQBINDER_SET_TIME, &value);
}
int PCIPCThreadState::GetTimeInDriver(unsigned long* value) {
    return request(ZQBINDER_GET_TIME, value);
}
int PCIPCThreadState::SetTimeInDriverNoWait(unsigned long value) {
    return request(ZQBINDER_SET_TIME_NOWAIT, &value);
}
int PCIPCThreadState::GetTimeInDriverWait(unsigned long* value) {
    return request(ZQBINDER_GET_TIME_WAIT, value);
}
int PCIPCThreadState::SetRPCAgent() {
    int zero = 0;
    return request(ZQBINDER_SET_RPC_AGENT, &zero);
}
int PCIPCThreadState::SetDebugThread() {
    int zero = 0;
    return request(ZQBINDER_SET_DEBUG_THREAD, &zero);
}

int PCIPCThreadState::GetDebugVersionInfo(uint32_t* out) {
    int value = 0;
    const int result = request(ZQBINDER_DEBUG_VERSION, &value);
    if (out) *out = result == 0 ? static_cast<uint32_t>(value) : 0;
    return result;
}

int PCIPCThreadState::Dbg_talkWithDriver(zqbinder_dbg_write_read* exchange) {
    int result;
    do {
        result = request(ZQBINDER_DBG_WRITE_READ, exchange);
    } while (result == -EINTR);
    return result;
}

int PCIPCThreadState::GetInfoFromDriver(uint32_t command, const void* payload, uint32_t length,
                                        void** readBuffer, uint32_t* readCount) {
    // The command word and its payload, bounded by the largest the driver
    // takes.
    uint8_t write[4 + kFailInfoBytes];
    if (length > kFailInfoBytes || (length && !payload)) return PCErrorNumber::BAD_VALUE;
    std::memcpy(write, &command, 4);
    if (length) std::memcpy(write + 4, payload, length);
    void* read = readBuffer ? *readBuffer : nullptr;
    zqbinder_dbg_write_read exchange{4 + uintptr_t{length}, reinterpret_cast<uintptr_t>(write),
                                     read && readCount ? *readCount : 0, reinterpret_cast<uintptr_t>(read)};
    const int result = Dbg_talkWithDriver(&exchange);
    if (readCount) *readCount = static_cast<uint32_t>(exchange.read_count);
    return result;
}

int PCIPCThreadState::SetInfoInDriver(uint32_t command, const void* payload, uint32_t length) {
    uint32_t scratch = 0;
    void* read = &scratch;
    uint32_t count = sizeof scratch;
    return GetInfoFromDriver(command, payload, length, &read, &count);
}

int PCIPCThreadState::SetDebugInfoInDriver(uint32_t module, uint32_t level, uint32_t verbosity) {
    const uint32_t words[3] = {module, level, verbosity};
    return SetInfoInDriver(DBG_SET_DEBUG_INFO, words, sizeof words);
}
int PCIPCThreadState::DebugInfoThreadKill() {
    return SetInfoInDriver(DBG_KILL_INFO_THREAD, nullptr, 0);
}
int PCIPCThreadState::SetZQBinderFailFlagInDriver(bool flag) {
    const uint8_t byte = flag ? 1 : 0;
    return SetInfoInDriver(DBG_SET_FAIL_FLAG, &byte, 1);
}
int PCIPCThreadState::SetZQBinderFailInfo(const void* info, uint32_t length) {
    return SetInfoInDriver(DBG_SET_FAIL_INFO, info, length);
}
int PCIPCThreadState::GetZQBinderFailInfo(void* buffer) {
    uint32_t count = kFailBytes;
    const int result = GetInfoFromDriver(DBG_GET_FAIL_INFO, nullptr, 0, &buffer, &count);
    return result < 0 ? result : static_cast<int>(count > kFailBytes ? kFailBytes : count);
}
int PCIPCThreadState::GetBinderHangData(void* buffer) {
    uint32_t count = kHangBytes;
    const int result = GetInfoFromDriver(DBG_GET_HANG_STAT, nullptr, 0, &buffer, &count);
    return result < 0 ? result : static_cast<int>(count > kHangBytes ? kHangBytes : count);
}
int PCIPCThreadState::GetNativeObjName(uint32_t objectId, int a, int b, char* name) {
    const uint32_t words[3] = {objectId, static_cast<uint32_t>(a), static_cast<uint32_t>(b)};
    void* read = name;
    uint32_t count = name ? kObjectNameBytes - 1 : 0;
    const int result = GetInfoFromDriver(DBG_GET_OBJECT_NAME, words, sizeof words, &read, &count);
    if (name) name[result == 0 ? count : 0] = '\0';
    return result;
}

}  // namespace QZR0400
