#ifndef QUILB_QUILBDOCUMENT_H
#define QUILB_QUILBDOCUMENT_H

#include <cstddef>

// The server's response documents (C linkage, owned by the server): a tree
// of objects, lists, integers, booleans and UTF-8 texts that prints as JSON
// or XML. Every node belongs to the document that made it and goes with it.
//
// JSON: an object prints as {"name":value,...} in the order members were
// added, a list as [...], an integer as a number, a boolean as true or false,
// a text as a string (an absent text as null). Bytes that are not UTF-8 and
// lone surrogates print as U+FFFD; control characters are escaped.
//
// XML: <?xml version="1.0" encoding="UTF-8"?> and one element <rdoc
// type="object"> for the root. A member becomes an element named after it
// (<name type="...">); a member whose name is not an XML name becomes
// <member name="the name" type="...">; a list element becomes <item
// type="...">. type is "object", "list", "integer", "boolean", "text" or
// "null"; an integer or boolean element holds its decimal or true/false
// text, a text element its escaped text (characters XML 1.0 cannot carry
// print as U+FFFD), a null element nothing. No white space is added.

extern "C" {

struct QUILB_rdoc_node;
typedef QUILB_rdoc_node QUILB_rdoc;

enum { QUILB_RDOC_XML = 1, QUILB_RDOC_JSON = 2 };

// A new document; its root is an object. Null when out of memory.
QUILB_rdoc* QUILB_rdoc_create_root(void);
// A new empty object (null on failure) and a new empty list, owned by the
// document, not yet placed in the tree.
QUILB_rdoc_node* QUILB_rdoc_create_object(QUILB_rdoc* document);
QUILB_rdoc_node* QUILB_rdoc_create_list(QUILB_rdoc* document);
// Adds child under parent: as member name, or as the next element when name
// is null. An object (not the root) that gets an element before any member
// becomes a list. 0 on success, -1 when an argument is null, child is
// already placed or would contain parent, or name does not suit the parent
// (a member for a list, an element for an object with members).
int QUILB_rdoc_add_object(QUILB_rdoc_node* parent, const char* name, QUILB_rdoc_node* child);
int QUILB_rdoc_add_integer(QUILB_rdoc_node* parent, const char* name, long long value);
// value "true" is true; any other text (or null) is false.
int QUILB_rdoc_add_boolean(QUILB_rdoc_node* parent, const char* name, const char* value);
// text may be null: an absent value.
int QUILB_rdoc_add_UTF8(QUILB_rdoc_node* parent, const char* name, const char* text);
// Prints the document in the format (QUILB_RDOC_XML or QUILB_RDOC_JSON) into
// a new buffer (released with free) ending in a zero byte; option is
// reserved (callers pass 1). 0 on success, -1 otherwise.
int QUILB_rdoc_print_opt(QUILB_rdoc* document, int format, char** text, size_t* length, int option);
// Accepts null.
void QUILB_rdoc_destroy(QUILB_rdoc* document);
}

#endif
