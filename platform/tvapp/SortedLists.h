#ifndef TVAPP_SORTEDLISTS_H
#define TVAPP_SORTEDLISTS_H

#include <cstddef>
#include <vector>

#include "TCChannel.h"

// The TV's lists of objects with a cursor. A list does not own its objects:
// whoever empties it deletes them (Data(), then Delete()).
class TCSortedListBase {
public:
    virtual ~TCSortedListBase() = default;
    // Moves the cursor: whence 0 to entry count from the first, 1 by count
    // from the cursor; false (cursor kept) when there is no such entry.
    bool Seek(long count, int whence);
    // The object at the cursor; null when there is none.
    TCObject* Data() const;
    // Removes the entry at the cursor (not its object); the cursor moves to
    // the next entry, or the previous one after the last.
    void Delete();
    // Forgets every entry (not the objects).
    void Destroy();
    size_t Size() const { return m_items.size(); }
    // The TV's own filling.
    void Append(TCObject* object) { m_items.push_back(object); }

protected:
    std::vector<TCObject*> m_items;
    long m_cursor = -1;
};

class TCObjectSortedList : public TCSortedListBase {
public:
    bool Create(int compareType);
};

class CCSortedList : public TCSortedListBase {
public:
    bool Create();
};

#endif
