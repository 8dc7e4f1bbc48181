// A context label's text from its template: the label writers' templates
// hold only %s and %d, and snprintf, which parses a template and goes
// through its stream machinery for each of a label's forty-odd values, took
// a tenth of the whole analysis. The text is snprintf's: at most size - 1
// characters and a terminator, and the length the whole text has.
#pragma once

#include <cstddef>

namespace eurofront {

struct LabelValue {
    enum Kind { kText, kNumber, kCharacter } kind;
    const char* text;
    int number;  // a number or a character
};

inline LabelValue label_value(const char* text) {
    return {LabelValue::kText, text, 0};
}
inline LabelValue label_value(int number) {
    return {LabelValue::kNumber, nullptr, number};
}
inline LabelValue label_value(char character) {
    return {LabelValue::kCharacter, nullptr, character};
}

// The template's %s, %d and %c take the values in order, as printf takes
// them; "%%" is a '%'.
int write_label_form(char* buffer, size_t size, const char* form, const LabelValue* values, size_t count);

template <class... Values>
int format_label(char* buffer, size_t size, const char* form, Values... values) {
    const LabelValue given[] = {label_value(values)...};
    return write_label_form(buffer, size, form, given, sizeof...(values));
}

}  // namespace eurofront
