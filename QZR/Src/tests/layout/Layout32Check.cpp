// Compiled with -m32: the layout that programs built apart from the
// library read, in the target's 32-bit word size.
#include <cstddef>

#include "PCList.h"
#include "PCParcel.h"
#include "PTEvent.h"

static_assert(sizeof(void*) == 4, "compile this check with -m32");

static_assert(sizeof(PTEvent) == 36, "nine 32-bit words");
static_assert(offsetof(PTEvent, syncSemaphore) == 0 && offsetof(PTEvent, handler) == 4 &&
                  offsetof(PTEvent, sender) == 8 && offsetof(PTEvent, type) == 12 &&
                  offsetof(PTEvent, param1) == 16 && offsetof(PTEvent, param2) == 20 &&
                  offsetof(PTEvent, param3) == 24 && offsetof(PTEvent, param4) == 28 &&
                  offsetof(PTEvent, paramForm) == 32,
              "PTEvent word order");

static_assert(sizeof(QZR0400::flat_zqbinder_object) == 16, "16-byte flat object");
static_assert(offsetof(QZR0400::flat_zqbinder_object, type) == 0 &&
                  offsetof(QZR0400::flat_zqbinder_object, flags) == 4 &&
                  offsetof(QZR0400::flat_zqbinder_object, binder) == 8 &&
                  offsetof(QZR0400::flat_zqbinder_object, cookie) == 12,
              "flat object word order");

// PCMutex: its table pointer, the semaphore (table pointer, record), the
// owner and the depth; PCList adds first, last, cursor and count.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
static_assert(offsetof(PCMutex, m_sem) == 4 && offsetof(PCMutex, m_owner) == 12 &&
                  offsetof(PCMutex, m_depth) == 16,
              "PCMutex field order");
static_assert(sizeof(PCMutex) == 20, "PCMutex size");
static_assert(offsetof(PCList, m_first) == 20 && offsetof(PCList, m_last) == 24 &&
                  offsetof(PCList, m_cursor) == 28 && offsetof(PCList, m_count) == 32,
              "PCList field order");
static_assert(sizeof(PCList) == 36, "PCList size");

// The driver's records and the request and command numbers made from them.
static_assert(sizeof(QZR0400::zqbinder_write_read) == 24, "write/read record");
static_assert(sizeof(QZR0400::zqbinder_transaction_data) == 48, "transaction record");
static_assert(sizeof(QZR0400::zqbinder_dbg_write_read) == 16, "debug exchange record");
static_assert(QZR0400::ZQBINDER_WRITE_READ == 0xc0186201ul && QZR0400::CMD_TRANSACTION == 0x40306300u &&
                  QZR0400::CMD_TRANSACTION_WAIT == 0x40306312u && QZR0400::RET_TRANSACTION == 0x80307202u &&
                  QZR0400::ZQBINDER_SET_TIME == 0x4004620eul &&
                  QZR0400::ZQBINDER_DBG_WRITE_READ == 0xc0106212ul &&
                  QZR0400::CMD_FREE_BUFFER == 0x40046303u && QZR0400::RET_DEAD_BINDER == 0x8004720fu,
              "driver numbers");
static_assert(offsetof(QZR0400::zqbinder_transaction_data, data_size) == 24 &&
                  offsetof(QZR0400::zqbinder_transaction_data, code_word) == 32 &&
                  offsetof(QZR0400::zqbinder_transaction_data, data) == 40 &&
                  offsetof(QZR0400::zqbinder_transaction_data, offsets) == 44,
              "transaction record field order");
