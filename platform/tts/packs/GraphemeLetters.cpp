#include "GraphemeLetters.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>
#include <vector>

namespace {

using Row = const char* const*;

bool key_before(Row a, Row b) {
    return strcmp(a[0], b[0]) < 0;
}

// The library scans the table in order for every character; sorted once, it
// is searched instead. Some keys have two rows: the stable sort keeps the
// first, which the scan finds, in front.
const std::vector<Row>& rows_by_key() {
    static const std::vector<Row> rows = [] {
        std::vector<Row> sorted(unicode_sampa_mapping, unicode_sampa_mapping + num_unicode_sampa_mapping);
        std::stable_sort(sorted.begin(), sorted.end(), key_before);
        return sorted;
    }();
    return rows;
}

Row row_of(const char* key) {
    const std::vector<Row>& rows = rows_by_key();
    const char* const probe[1] = {key};
    const auto at = std::lower_bound(rows.begin(), rows.end(), probe, key_before);
    return at != rows.end() && strcmp((*at)[0], key) == 0 ? *at : nullptr;
}

}  // namespace

cst_val* grapheme_letter_phones(const char* word) {
    // The characters and their code points as the library finds them.
    cst_val* characters = cst_utf8_explode(word);
    cst_val* phones = nullptr;
    for (const cst_val* c = characters; c; c = val_cdr(c)) {
        const int code = cst_utf8_ord_string(val_string(val_car(c)));
        char key[16];
        if (code >= 'a' && code <= 'z')
            snprintf(key, sizeof key, "let_%c", code);
        else if (code >= 'A' && code <= 'Z')
            snprintf(key, sizeof key, "let_%c", code - 'A' + 'a');
        else
            snprintf(key, sizeof key, "u%04Xp", static_cast<unsigned>(code));
        // A row's phones in the table's order. (The library's own function
        // conses them last first onto a list it turns round at the end, so
        // it reads every character of several phones backwards: "x" as
        // "s k", Hangul "ga" as "a k".)
        if (Row row = row_of(key))
            for (int p = 1; p <= 4; ++p)
                if (row[p]) phones = cons_val(string_val(row[p]), phones);
    }
    delete_val(characters);
    return val_reverse(phones);
}
