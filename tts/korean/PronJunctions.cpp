#include "PronJunctions.h"

#include <string.h>

#include "PronRules.h"

namespace {

// Both texts are whole two-byte characters, so a byte prefix ends on a
// syllable.
bool beginsWith(const char* text, const char* prefix) {
    return strncmp(text, prefix, strlen(prefix)) == 0;
}

bool isParticle(const char* text) {
    for (const char* const* p = pron_particles_kr; *p != nullptr; ++p)
        if (strcmp(*p, text) == 0) return true;
    return false;
}

// 니, which after 입 makes the copula 입니다.
const char kNi[] = "\xb4\xcf";

}  // namespace

size_t CompoundJunction(const char* graph, char* kind) {
    for (const PronJunction* j = pron_junctions_kr; j->first != nullptr; ++j) {
        if (j->joint != '+' || !beginsWith(graph, j->first) ||
            !beginsWith(graph + strlen(j->first), j->second))
            continue;
        *kind = j->kind;
        return static_cast<size_t>(j->firstLetters);
    }
    return kNoJunction;
}

bool PhraseJunction(const char* graph, const char* nextGraph, char* kind) {
    for (const PronJunction* j = pron_junctions_kr; j->first != nullptr; ++j) {
        if (j->joint == '+' || strcmp(graph, j->first) != 0 || !beginsWith(nextGraph, j->second)) continue;
        const char* rest = nextGraph + strlen(j->second);
        // A noun stands alone or with a particle; a verb stem takes any
        // ending but 니 (입니다 is the copula, not 입다).
        const bool fits = j->joint == ' ' ? *rest == 0 || isParticle(rest) : !beginsWith(rest, kNi);
        if (!fits) continue;
        *kind = j->kind;
        return true;
    }
    return false;
}
