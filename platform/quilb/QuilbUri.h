#ifndef QUILB_QUILBURI_H
#define QUILB_QUILBURI_H

// The server's URI functions for plug-ins (C linkage, owned by the server).

extern "C" {

// A request path split at '/': empty parts (a leading, trailing or doubled
// '/') are left out, each part is percent-decoded after the split (so "%2F"
// stays inside its part).
struct QUILB_rstr_path {
    int count;
    char** parts;
};

// A query split at '&' into name=value pairs, in URL order; '+' decodes to a
// blank and percent escapes to their bytes. A pair without '=' has a null
// value; an empty name is kept as "".
struct QUILB_rstr_query {
    int count;
    char** names;
    char** values;
};

// Both parse functions take the text's length in bytes, or -1 for up to the
// terminating zero, and give null when the text is null, holds more than 64
// parts (256 pairs), or decodes to a zero byte. A malformed escape ('%' not
// followed by two hex digits) is kept as it stands.
QUILB_rstr_path* QUILB_rstr_uri_parse_path(const char* text, int length);
QUILB_rstr_query* QUILB_rstr_uri_parse_query(const char* text, int length);
// Both accept null.
void QUILB_rstr_uri_delete_path(QUILB_rstr_path* path);
void QUILB_rstr_uri_delete_query(QUILB_rstr_query* query);
}

#endif
