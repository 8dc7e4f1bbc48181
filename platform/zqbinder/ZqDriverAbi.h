#ifndef ZQBINDER_ZQDRIVERABI_H
#define ZQBINDER_ZQDRIVERABI_H

// The driver's vocabulary: records, request numbers, commands and returns.
// Fields that hold addresses or sizes of memory are pointer-sized, and the
// request and command numbers carry the sizes of their records, so the
// 32-bit target and a 64-bit build each get their own consistent numbers.
// Binder and cookie words carry registry ids, never addresses.
#include <sys/ioctl.h>

#include <cstdint>

namespace QZR0400 {

// One flat object in a parcel, in the driver's wire format: 16 bytes of
// 32-bit little-endian words. A local binder's binder and cookie words hold
// its id in the process's binder registry, never an address.
struct flat_zqbinder_object {
    uint32_t type;
    uint32_t flags;
    uint32_t binder;  // local binder: its id; remote: the handle; descriptor: the fd
    uint32_t cookie;  // local binder: its id; descriptor: 1 when the parcel owns it
};
static_assert(sizeof(flat_zqbinder_object) == 16, "the driver reads 16-byte records");

const uint32_t ZQBINDER_TYPE_BINDER = 0x73622a85;
const uint32_t ZQBINDER_TYPE_HANDLE = 0x73682a85;
const uint32_t ZQBINDER_TYPE_FD = 0x66642a85;
const uint32_t ZQBINDER_FLAT_FLAGS = 0x17f;

struct zqbinder_write_read {
    uintptr_t write_size;
    uintptr_t write_consumed;  // set by the driver
    uintptr_t write_buffer;
    uintptr_t read_size;
    uintptr_t read_consumed;  // set by the driver
    uintptr_t read_buffer;
};

struct zqbinder_transaction_data {
    uint32_t target;  // handle when sent (-1 reply); the target's id when delivered (0: context object)
    uint32_t cookie;  // 0 when sent; the target's id when delivered
    uint32_t code;
    uint32_t flags;
    int32_t sender_pid;    // filled by the driver
    uint32_t sender_euid;  // filled by the driver
    uintptr_t data_size;
    uintptr_t offsets_size;
    uint32_t code_word;  // code in bits 0-27, encrypted flag in bits 28-31
    uint32_t shared_mem;
    uintptr_t data;
    uintptr_t offsets;
};

struct zqbinder_dbg_write_read {
    uintptr_t write_size;
    uintptr_t write_buffer;
    uintptr_t read_count;
    uintptr_t read_buffer;
};

// The binder and cookie words of the reference-count returns.
struct zqbinder_ptr_cookie {
    uint32_t binder;
    uint32_t cookie;
};

const uint32_t ZQBINDER_FLAG_ONE_WAY = 0x01;
const uint32_t ZQBINDER_FLAG_STATUS_CODE = 0x08;
const uint32_t ZQBINDER_FLAG_ACCEPT_FDS = 0x10;

const int ZQBINDER_PROTOCOL_VERSION = 11;
const int ZQBINDER_MAX_POOL_THREADS = 15;
const uint32_t ZQBINDER_VM_SIZE = 0xfe000;

const unsigned long ZQBINDER_WRITE_READ = _IOWR('b', 1, zqbinder_write_read);
const unsigned long ZQBINDER_SET_MAX_THREADS = _IOW('b', 5, int);
const unsigned long ZQBINDER_THREAD_EXIT = _IOW('b', 8, int);
const unsigned long ZQBINDER_VERSION = _IOWR('b', 9, int);
const unsigned long ZQBINDER_WRITE_BOARD_INFO = _IOW('b', 10, int);
const unsigned long ZQBINDER_READ_BOARD_INFO = _IOR('b', 11, int);
const unsigned long ZQBINDER_SET_CONTEXT_MGR = _IOW('b', 12, int);
const unsigned long ZQBINDER_SET_TIME = _IOW('b', 14, unsigned long);
const unsigned long ZQBINDER_GET_TIME = _IOR('b', 15, unsigned long);
const unsigned long ZQBINDER_SET_TIME_NOWAIT = _IOW('b', 16, unsigned long);
const unsigned long ZQBINDER_GET_TIME_WAIT = _IOR('b', 17, unsigned long);
const unsigned long ZQBINDER_DBG_WRITE_READ = _IOWR('b', 18, zqbinder_dbg_write_read);
const unsigned long ZQBINDER_SET_RPC_AGENT = _IOW('b', 19, int);
const unsigned long ZQBINDER_SET_DEBUG_THREAD = _IOW('b', 20, int);
const unsigned long ZQBINDER_DEBUG_VERSION = _IOWR('b', 23, int);

const uint32_t CMD_TRANSACTION = _IOW('c', 0, zqbinder_transaction_data);
const uint32_t CMD_REPLY = _IOW('c', 1, zqbinder_transaction_data);
const uint32_t CMD_FREE_BUFFER = _IOW('c', 3, uintptr_t);
const uint32_t CMD_INCREFS = _IOW('c', 4, int);
const uint32_t CMD_ACQUIRE = _IOW('c', 5, int);
const uint32_t CMD_RELEASE = _IOW('c', 6, int);
const uint32_t CMD_DECREFS = _IOW('c', 7, int);
const uint32_t CMD_INCREFS_DONE = _IOW('c', 8, zqbinder_ptr_cookie);
const uint32_t CMD_ACQUIRE_DONE = _IOW('c', 9, zqbinder_ptr_cookie);
const uint32_t CMD_REGISTER_THREAD = _IO('c', 11);
const uint32_t CMD_ENTER_THREAD = _IO('c', 12);
const uint32_t CMD_EXIT_THREAD = _IO('c', 13);
const uint32_t CMD_DEL_BINDER_NODE = _IOW('c', 17, uint32_t);
const uint32_t CMD_TRANSACTION_WAIT = _IOW('c', 18, zqbinder_transaction_data);

const uint32_t RET_ERROR = _IOR('r', 0, int);
const uint32_t RET_OK = _IO('r', 1);
const uint32_t RET_TRANSACTION = _IOR('r', 2, zqbinder_transaction_data);
const uint32_t RET_REPLY = _IOR('r', 3, zqbinder_transaction_data);
const uint32_t RET_ACQUIRE_RESULT = _IOR('r', 4, int);
const uint32_t RET_DEAD_REPLY = _IO('r', 5);
const uint32_t RET_TRANSACTION_COMPLETE = _IO('r', 6);
const uint32_t RET_INCREFS = _IOR('r', 7, zqbinder_ptr_cookie);
const uint32_t RET_ACQUIRE = _IOR('r', 8, zqbinder_ptr_cookie);
const uint32_t RET_RELEASE = _IOR('r', 9, zqbinder_ptr_cookie);
const uint32_t RET_DECREFS = _IOR('r', 10, zqbinder_ptr_cookie);
const uint32_t RET_NOOP = _IO('r', 12);
const uint32_t RET_SPAWN_THREAD = _IO('r', 13);
const uint32_t RET_FINISHED = _IO('r', 14);
const uint32_t RET_DEAD_BINDER = _IOR('r', 15, uint32_t);
const uint32_t RET_CLEAR_DEATH_DONE = _IOR('r', 16, uint32_t);
const uint32_t RET_FAILED_REPLY = _IO('r', 17);
const uint32_t RET_FAILED_REPLY_NO_MEM = _IO('r', 18);

// The payload bytes that follow a command or return word.
inline uint32_t ZqPayloadSize(uint32_t word) {
    return _IOC_SIZE(word);
}

}  // namespace QZR0400

#endif
