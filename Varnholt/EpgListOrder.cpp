#include "EpgListOrder.h"

#include <algorithm>
#include <list>
#include <mutex>

namespace {

struct Kept {
    uint64_t generation;
    std::string key;
    EpgListOrder::Rows rows;
};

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

}  // namespace

EpgListOrder::Rows EpgListOrder::of(Connection* connection, const std::string& sql, const EpgBinds& binds,
                                    uint64_t generation) {
    Orders& all = orders();
    const std::string key = keyOf(sql, binds);
    {
        std::lock_guard<std::mutex> lock(all.mutex);
        for (auto kept = all.kept.begin(); kept != all.kept.end(); ++kept)
            if (kept->generation == generation && kept->key == key) {
                all.kept.splice(all.kept.begin(), all.kept, kept);
                return kept->rows;
            }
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
    // Orders of another generation are of a table that is gone; one that
    // another request kept meanwhile is replaced by this one.
    for (auto kept = all.kept.begin(); kept != all.kept.end();) {
        if (kept->generation != generation || kept->key == key) {
            all.bytes -= bytesOf(kept->rows);
            kept = all.kept.erase(kept);
        } else {
            ++kept;
        }
    }
    while (!all.kept.empty() && (all.kept.size() >= kMaxOrders || all.bytes + bytesOf(made) > kMaxBytes)) {
        all.bytes -= bytesOf(all.kept.back().rows);
        all.kept.pop_back();
    }
    all.kept.push_front({generation, key, made});
    all.bytes += bytesOf(made);
    return made;
}
