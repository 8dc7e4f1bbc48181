#ifndef VARNHOLT_EPGLISTORDER_H
#define VARNHOLT_EPGLISTORDER_H

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Connection.h"
#include "EpgStatement.h"

// The rows that a list query matches, in the list's order, as their rowids.
// A query's order is worked out once for a generation of the table (its
// filters and its sort run once) and kept, within a bound, for the requests
// that page through the same list: each page then costs what its own rows
// cost, not a sort of the whole table. The generation moves with every
// write of the table, so a kept order is never one of another table.
class EpgListOrder {
public:
    using Rows = std::shared_ptr<const std::vector<sqlite3_int64>>;

    // What the kept orders may hold together, and how many there may be.
    static const size_t kMaxBytes = 4194304;
    static const size_t kMaxOrders = 16;

    // The rowids that sql (which selects rowid alone, in the list's order)
    // gives with binds, on the table of generation, which the caller holds
    // the read lock of. Raises as EpgStatement does.
    static Rows of(Connection* connection, const std::string& sql, const EpgBinds& binds,
                   uint64_t generation);
};

#endif
