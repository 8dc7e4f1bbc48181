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
//
// What is kept is charged to the client that asked it: one client keeps at
// most kMaxOrdersPerClient orders (its own least recently used goes first),
// and when the bound of all is reached a newcomer pushes out only orders of
// clients of its standing or below, the lowest standing first (the least
// recently used among them): a stranger cannot push out the order that the
// TV's own client or a paired phone pages through, and its order is then
// worked out for its request alone.
class EpgListOrder {
public:
    using Rows = std::shared_ptr<const std::vector<sqlite3_int64>>;

    // What the kept orders may hold together, and how many there may be.
    static const size_t kMaxBytes = 4194304;
    static const size_t kMaxOrders = 16;
    static const size_t kMaxOrdersPerClient = 4;

    // Who asks an order: the higher the standing, the later it gives way.
    enum class Standing { STRANGER = 0, PAIRED = 1, OWN = 2 };
    struct Client {
        Standing standing;
        // Tells clients of one standing apart (their address).
        std::string source;
    };

    // The rowids that sql (which selects rowid alone, in the list's order)
    // gives with binds, on the table of generation, which the caller holds
    // the read lock of. Raises as EpgStatement does.
    static Rows of(Connection* connection, const std::string& sql, const EpgBinds& binds, uint64_t generation,
                   const Client& client);
};

#endif
