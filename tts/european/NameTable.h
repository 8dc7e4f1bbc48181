// A small table of short texts by an owner (a function, a rule set: what
// computed the text) and a name, for answers that a name alone fixes and
// that cost much more to find again than to look up. A slot holds the last
// name that hashed to it; a name or text too long for a slot is not kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace eurofront {

template <class Owner, size_t kNameSize, size_t kTextSize, size_t kSlots>
class NameTable {
public:
    // The text kept for the owner's name, or null.
    const char* find(Owner owner, const char* name) const {
        const Slot& slot = slots_[slot_of(name)];
        return slot.owner == owner && strcmp(slot.name, name) == 0 ? slot.text : nullptr;
    }

    // Whether it fits (and is kept).
    bool keep(Owner owner, const char* name, const char* text) {
        const size_t name_length = strlen(name);
        const size_t text_length = strlen(text);
        if (name_length >= kNameSize || text_length >= kTextSize) return false;
        Slot& slot = slots_[slot_of(name)];
        slot.owner = owner;
        memcpy(slot.name, name, name_length + 1);
        memcpy(slot.text, text, text_length + 1);
        return true;
    }

private:
    struct Slot {
        Owner owner{};
        char name[kNameSize] = "";
        char text[kTextSize] = "";
    };

    static size_t slot_of(const char* name) {
        uint32_t hash = 2166136261u;  // FNV-1a
        for (const unsigned char* c = reinterpret_cast<const unsigned char*>(name); *c; ++c)
            hash = (hash ^ *c) * 16777619u;
        return hash % kSlots;
    }

    Slot slots_[kSlots];
};

}  // namespace eurofront
