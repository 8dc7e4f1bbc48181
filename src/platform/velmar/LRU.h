#ifndef QUORVEX_BASE_LRU_H
#define QUORVEX_BASE_LRU_H

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <type_traits>

namespace quorvex {
namespace base {

// Every entry costs 1: the maximum counts entries.
struct LRUOne {
    template <typename V>
    int32_t operator()(const V&) const {
        return 1;
    }
};

// A cost-bounded cache that evicts by age of insertion: a lookup never
// renews an entry, so the oldest insertion goes first. A negative maximum
// never evicts. Not locked; the owner serialises its use.
template <typename K, typename V, typename Cost = LRUOne>
class LRU {
public:
    struct Entry {
        V value;
        int32_t cost = 0;
        typename std::list<K>::iterator age;
    };

    explicit LRU(int32_t maximum = -1) : m_max(maximum) {}

    // The value under the key, or null; the entry keeps its age.
    V* find(const K& key) {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second.value;
    }
    const V* find(const K& key) const {
        auto it = m_map.find(key);
        return it == m_map.end() ? nullptr : &it->second.value;
    }

    // Replaces an entry under the key; false (nothing stored) when no room
    // can be made for the value's cost.
    bool insert(const K& key, const V& value) {
        remove(key);
        const int32_t cost = Cost()(value);
        if (m_max >= 0) {
            const bool countOnly = isCountPolicy();
            if (countOnly) {
                if (int32_t(m_map.size()) >= m_max && !trim(m_max - 1)) return false;
            } else if (int64_t(m_used) + cost > m_max && !trim(m_max - cost)) {
                return false;
            }
        }
        m_used += cost;
        m_ages.push_back(key);
        Entry& entry = m_map[key];
        entry.value = value;
        entry.cost = cost;
        entry.age = std::prev(m_ages.end());
        return true;
    }

    // Drops the oldest entries until the used cost is at most the target;
    // a negative target fails, 0 clears.
    bool trim(int32_t target) {
        if (target < 0) return false;
        if (target == 0) {
            clear();
            return true;
        }
        while (m_used > target && !m_ages.empty()) remove(m_ages.front());
        return m_used <= target;
    }

    void clear() {
        m_map.clear();
        m_ages.clear();
        m_used = 0;
    }

    bool remove(const K& key) {
        auto it = m_map.find(key);
        if (it == m_map.end()) return false;
        m_used -= it->second.cost;
        m_ages.erase(it->second.age);
        m_map.erase(it);
        return true;
    }

    int32_t used() const { return m_used; }
    int32_t maximum() const { return m_max; }
    void setMaximum(int32_t maximum) { m_max = maximum; }
    size_t count() const { return m_ages.size(); }
    // Keys oldest first.
    const std::list<K>& ages() const { return m_ages; }
    const std::map<K, Entry>& entries() const { return m_map; }

private:
    static constexpr bool isCountPolicy() { return std::is_same<Cost, LRUOne>::value; }

    int32_t m_used = 0;
    int32_t m_max;
    std::map<K, Entry> m_map;
    std::list<K> m_ages;
};

}  // namespace base
}  // namespace quorvex

#endif
