// Token tests and word-list helpers of English text analysis, as flite's US
// English module has them (it keeps them to itself, so the packs get them
// here).
#include <string.h>

#include "eurofront.h"

namespace {

bool lower_name_in(const cst_item* token, const char* path, const char* const* names) {
    char* name = cst_downcase(ffeature_string(token, path));
    bool found = cst_member_string(name, names);
    cst_free(name);
    return found;
}

// Character classes as flite tests them, with strchr: the terminator
// belongs to every class.
bool is_letter(char c) {
    return !c || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool is_digit(char c) {
    return !c || (c >= '0' && c <= '9');
}

// Abbreviations of US states: the words they stand for, and whether the
// abbreviation is also a common word or name.
struct State {
    const char* abbreviation;
    bool ambiguous;
    const char* words;
};
const State kStates[] = {
    {"AL", true, "alabama"},         {"Al", true, "alabama"},        {"Ala", false, "alabama"},
    {"AK", false, "alaska"},         {"Ak", false, "alaska"},        {"AZ", false, "arizona"},
    {"Az", false, "arizona"},        {"CA", false, "california"},    {"Ca", false, "california"},
    {"Cal", true, "california"},     {"Calif", false, "california"}, {"CO", true, "colorado"},
    {"Co", true, "colorado"},        {"Colo", false, "colorado"},    {"DC", false, "d c"},
    {"DE", false, "delaware"},       {"De", true, "delaware"},       {"Del", true, "delaware"},
    {"FL", false, "florida"},        {"Fl", true, "florida"},        {"Fla", false, "florida"},
    {"GA", false, "georgia"},        {"Ga", false, "georgia"},       {"HI", false, "hawaii"},
    {"Hi", true, "hawaii"},          {"IA", false, "iowa"},          {"Ia", true, "iowa"},
    {"Ind", true, "indiana"},        {"ID", true, "idaho"},          {"IL", true, "illinois"},
    {"Il", true, "illinois"},        {"ILL", true, "illinois"},      {"KS", false, "kansas"},
    {"Ks", false, "kansas"},         {"Kans", false, "kansas"},      {"KY", true, "kentucky"},
    {"Ky", true, "kentucky"},        {"LA", true, "louisiana"},      {"La", true, "louisiana"},
    {"Lou", true, "louisiana"},      {"Lous", true, "louisiana"},    {"MA", true, "massachusetts"},
    {"Mass", true, "massachusetts"}, {"Ma", true, "massachusetts"},  {"MD", true, "maryland"},
    {"Md", true, "maryland"},        {"ME", true, "maine"},          {"Me", true, "maine"},
    {"MI", false, "michigan"},       {"Mi", true, "michigan"},       {"Mich", true, "michigan"},
    {"MN", true, "minnestota"},      {"Minn", true, "minnestota"},   {"MS", true, "mississippi"},
    {"Miss", true, "mississippi"},   {"MT", true, "montanna"},       {"Mt", true, "montanna"},
    {"MO", true, "missouri"},        {"Mo", true, "missouri"},       {"NC", true, "north carolina"},
    {"ND", true, "north dakota"},    {"NE", true, "nebraska"},       {"Ne", true, "nebraska"},
    {"Neb", true, "nebraska"},       {"NH", true, "new hampshire"},  {"NV", false, "nevada"},
    {"Nev", false, "nevada"},        {"NY", false, "new york"},      {"OH", true, "ohio"},
    {"OK", true, "oklahoma"},        {"Okla", false, "oklahoma"},    {"OR", true, "oregon"},
    {"Or", true, "oregon"},          {"Ore", true, "oregon"},        {"PA", true, "pennsylvania"},
    {"Pa", true, "pennsylvania"},    {"Penn", true, "pennsylvania"}, {"RI", true, "rhode island"},
    {"SC", true, "south carlolina"}, {"SD", true, "south dakota"},   {"TN", true, "tennesee"},
    {"Tn", true, "tennesee"},        {"Tenn", true, "tennesee"},     {"TX", true, "texas"},
    {"Tx", true, "texas"},           {"Tex", true, "texas"},         {"UT", true, "utah"},
    {"VA", true, "virginia"},        {"WA", true, "washington"},     {"Wa", true, "washington"},
    {"Wash", true, "washington"},    {"WI", true, "wisconsin"},      {"Wi", true, "wisconsin"},
    {"WV", true, "west virginia"},   {"WY", true, "wyoming"},        {"Wy", true, "wyoming"},
    {"Wyo", false, "wyoming"},       {"PR", true, "puerto rico"},
};

// An ambiguous abbreviation reads as a state after a capitalised word (a
// town) and before a lower-case word, the end, a full stop or a zip code.
bool reads_as_state(const cst_item* token) {
    const char* before = ffeature_string(token, "p.name");
    const char* after = ffeature_string(token, "n.name");
    if (!(before[0] >= 'A' && before[0] <= 'Z') || strlen(before) <= 2 ||
        !cst_regex_match(cst_rx_alpha, before))
        return false;
    size_t after_length = strlen(after);
    return (after[0] >= 'a' && after[0] <= 'z') || !item_next(token) ||
           strcmp(item_feat_string(token, "punc"), ".") == 0 ||
           ((after_length == 5 || after_length == 10) && cst_regex_match(cst_rx_digits, after));
}

}  // namespace

extern "C" {

int rex_like(const cst_item* token) {
    static const char* const kRegnalNames[] = {
        "louis",     "henry",      "charles", "philip",    "george",   "edward", "pius",
        "william",   "richard",    "ptolemy", "john",      "paul",     "peter",  "nicholas",
        "frederick", "james",      "alfonso", "ivan",      "napolean", "leo",    "gregory",
        "catherine", "alexandria", "pierre",  "elizabeth", "mary",     nullptr};
    static const char* const kTitles[] = {"king",     "queen",  "pope",    "duke",     "tsar",    "emperor",
                                          "shah",     "ceasar", "duchess", "tsarina",  "empress", "baron",
                                          "baroness", "sultan", "count",   "countess", nullptr};
    return lower_name_in(token, "p.name", kRegnalNames) || lower_name_in(token, "p.p.name", kTitles);
}

int section_like(const cst_item* token) {
    static const char* const kSections[] = {"section", "chapter", "part", "phrase",  "verse",
                                            "scene",   "act",     "book", "volume",  "chap",
                                            "war",     "apollo",  "trek", "fortran", nullptr};
    return lower_name_in(token, "p.name", kSections);
}

cst_val* state_name(const char* name, const cst_item* token) {
    for (const State& state : kStates) {
        if (strcmp(state.abbreviation, name) != 0) continue;
        if (state.ambiguous && !reads_as_state(token)) return nullptr;
        int count = 0;
        char* words = string_split(state.words, " ", &count);
        cst_val* list = nullptr;
        for (int i = count - 1; i >= 0; --i) list = cons_val(string_val(string_n(words, i)), list);
        cst_free(words);
        return list;
    }
    return nullptr;
}

int text_splitable(const char* s, int i) {
    bool letters = is_letter(s[i]) && is_letter(s[i + 1]);
    bool digits = is_digit(s[i]) && is_digit(s[i + 1]);
    return letters || digits ? 0 : 1;
}

cst_val* add_break(cst_val* words) {
    cst_val* last = words;
    while (last && val_cdr(last)) last = const_cast<cst_val*>(val_cdr(last));
    if (last) {
        cst_features* features = new_features();
        feat_set_string(features, "break", "1");
        set_car(last, cons_val(val_car(last), features_val(features)));
    }
    return words;
}
}
