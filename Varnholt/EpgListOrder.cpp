#include "EpgListOrder.h"

#include <algorithm>
#include <iterator>
#include <list>
#include <mutex>

namespace {

struct Kept {
    uint64_t generation;
    std::string key;
    EpgListOrder::Rows rows;
    // The client it is charged to: the one of the highest standing that
    // asked it last.
    EpgListOrder::Client client;
};

bool sameClient(const EpgListOrder::Client& a, const EpgListOrder::Client& b) {
    return a.standing == b.standing && a.source == b.source;
}

// The kept orders, the most recently used first.
struct Orders {
    std::mutex mutex;
    std::list<Kept> kept;
    size_t bytes = 0;
};

Orders& orders() {
    static Orders all;
    return all;
}

size_t bytesOf(const EpgListOrder::Rows& rows) {
    return rows->capacity() * sizeof(sqlite3_int64);
}

// The query and its values as one text: each value with its kind and length,
// so that no two queries share a key.
std::string keyOf(const std::string& sql, const EpgBinds& binds) {
    std::string key = sql;
    for (const EpgSqlValue& value : binds) {
        key += '\0';
        if (value.isInteger) {
            key += 'i' + std::to_string(value.integer);
        } else {
            key += 't' + std::to_string(value.text.size()) + ':';
            key += value.text;
        }
    }
    return key;
}

void forget(Orders& all, std::list<Kept>::iterator kept) {
    all.bytes -= bytesOf(kept->rows);
    all.kept.erase(kept);
}

// Keeps client within its share, the first (most recently used) order
// kept whatever its age.
void keepShareOf(Orders& all, const EpgListOrder::Client& client) {
    size_t held = 0;
    for (auto kept = all.kept.begin(); kept != all.kept.end();) {
        const auto next = std::next(kept);
        if (sameClient(kept->client, client) && ++held > EpgListOrder::kMaxOrdersPerClient) forget(all, kept);
        kept = next;
    }
}

// The order kept for key in generation, now the most recently used and
// charged to client when its standing is higher than its own client's;
// null when there is none.
const EpgListOrder::Rows* used(Orders& all, uint64_t generation, const std::string& key,
                               const EpgListOrder::Client& client) {
    for (auto kept = all.kept.begin(); kept != all.kept.end(); ++kept)
        if (kept->generation == generation && kept->key == key) {
            all.kept.splice(all.kept.begin(), all.kept, kept);
            if (client.standing > kept->client.standing) {
                kept->client = client;
                keepShareOf(all, client);
            }
            return &all.kept.front().rows;
        }
    return nullptr;
}

// The order that gives way to a newcomer of standing, which stands first:
// the least recently used of the lowest standing, the newcomer itself when
// every other order is of a higher standing.
std::list<Kept>::iterator givingWay(Orders& all, EpgListOrder::Standing standing) {
    auto chosen = all.kept.end();
    for (auto kept = all.kept.begin(); kept != all.kept.end(); ++kept)
        if (kept->client.standing <= standing &&
            (chosen == all.kept.end() || kept->client.standing <= chosen->client.standing))
            chosen = kept;
    return chosen;
}

}  // namespace

EpgListOrder::Rows EpgListOrder::of(Connection* connection, const std::string& sql, const EpgBinds& binds,
                                    uint64_t generation, const Client& client) {
    Orders& all = orders();
    const std::string key = keyOf(sql, binds);
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        if (const Rows* kept = used(all, generation, key, client)) return *kept;
    }
    // Worked out beside other requests, outside the lock.
    auto rows = std::make_shared<std::vector<sqlite3_int64>>();
    {
        EpgStatement statement(connection, sql, binds);
        while (statement.next()) rows->push_back(sqlite3_column_int64(statement.handle(), 0));
    }
    rows->shrink_to_fit();
    const Rows made = rows;
    if (bytesOf(made) > kMaxBytes) return made;
    std::lock_guard<std::mutex> lock(all.mutex);
    // Orders of another generation are of a table that is gone.
    for (auto kept = all.kept.begin(); kept != all.kept.end();) {
        const auto next = std::next(kept);
        if (kept->generation != generation) forget(all, kept);
        kept = next;
    }
    // Another request may have kept the same order meanwhile.
    if (used(all, generation, key, client)) return made;
    all.kept.push_front({generation, key, made, client});
    all.bytes += bytesOf(made);
    keepShareOf(all, client);
    while (all.kept.size() > kMaxOrders || all.bytes > kMaxBytes) {
        const auto victim = givingWay(all, client.standing);
        const bool newcomer = victim == all.kept.begin();
        forget(all, victim);
        if (newcomer) break;
    }
    return made;
}
