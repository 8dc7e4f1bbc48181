#ifndef BRASTLE_WTYPES_H
#define BRASTLE_WTYPES_H

// Value types shared by the content-manager framework and its plug-ins.

namespace W {

// What a queued request's callback receives: 0 when an answer arrived (any
// HTTP code), 600 when it was cancelled, otherwise one of the framework
// statuses below naming the failure.
typedef int SESSION_STATUS;
// The result of a synchronous HttpRequest::execute(): 0 or a framework status.
typedef int GSTATUS;

// Framework statuses (1 to 142, and 600). The plug-ins map them to their own
// status codes; only these values are ever produced. A transfer that libcurl
// ends in an error gets the status of HttpRequest::transportStatus.
enum : int {
    GSTATUS_OK = 0,
    GSTATUS_INVALID_ARGUMENT = 1,  // bad URL, refused scheme, unusable request
    GSTATUS_OUT_OF_MEMORY = 5,
    GSTATUS_CONNECT_FAILED = 21,  // no connection to the server
    GSTATUS_TIMED_OUT = 22,       // connect, total or stall time-out
    GSTATUS_SEND_FAILED = 23,
    GSTATUS_WRITE_FAILED = 24,    // the answer could not be stored
    GSTATUS_RESOLVE_FAILED = 25,  // the host name did not resolve
    GSTATUS_RECEIVE_FAILED = 26,  // also an answer whose coding cannot be decoded
    GSTATUS_EMPTY_REPLY = 27,
    GSTATUS_PARTIAL_REPLY = 28,
    GSTATUS_ANSWER_TOO_LARGE = 29,  // body over the framework's bound
    GSTATUS_ACCESS_DENIED = 30,     // the server refused the login or the access
    GSTATUS_REFUSED = 41,           // the delegator does not take requests
    GSTATUS_PROTOCOL_ERROR = 42,    // the server's answer broke HTTP
    GSTATUS_TLS_FAILED = 61,        // handshake failed
    GSTATUS_PEER_UNVERIFIED = 62,   // the server's certificate or name did not verify
    GSTATUS_CA_FILE = 63,           // the configured CA file cannot be read
    GSTATUS_CLIENT_CERTIFICATE = 64,
    GSTATUS_TLS_CIPHER = 65,
    GSTATUS_TLS_ENGINE = 66,
    GSTATUS_TLS_OTHER = 67,    // shutdown, revocation list, issuer, pinned key
    GSTATUS_FILE_FAILED = 81,  // the target or upload file cannot be opened, read or written
    GSTATUS_NOT_FOUND = 102,
    GSTATUS_UNKNOWN = 255,
    GSTATUS_CANCELLED = 600,
};

// An HTTP status code as an answer carried it.
typedef int HTTP_RESPONSE_CODE;
// Request references and identifiers of the framework's callbacks.
typedef unsigned long long UINT64;

enum HTTP_REQUEST_TYPE : int { HTTP_GET = 0, HTTP_POST = 1, HTTP_PUT = 2, HTTP_DELETE = 3 };

// The service a content provider stands for; its value is the provider's id.
enum ServiceType : int { SERVICE_NONE = 0, SERVICE_VELBROOK = 12, SERVICE_NORVANE = 14 };

// Options of the sharing service's operations. The host passes any value;
// each operation says what it makes of values it does not know.
enum VB_OPTION_SORT : int { VB_SORT_ALPHABETICAL = 0, VB_SORT_CREATED_TIME = 1, VB_SORT_RECENT_USED = 2 };
enum VB_OPTION_INCLUDE : int {
    VB_INCLUDE_NONE = 0,
    VB_INCLUDE_USAGE = 1,
    VB_INCLUDE_MEMBER = 2,
    VB_INCLUDE_CREATOR = 3,
    VB_INCLUDE_NEW = 4,
    VB_INCLUDE_ALL = 5
};
enum VB_SEARCH_BASE : int { VB_BASE_CREATED_TIME = 0, VB_BASE_UPLOAD_TIME = 1, VB_BASE_CONTENT_ID = 2 };
enum VB_OPTION_ITEM : int { VB_ITEM_ALL = 0, VB_ITEM_PHOTO = 1, VB_ITEM_AUDIO = 2, VB_ITEM_VIDEO = 3 };
enum VB_OPTION_ORDER : int { VB_ORDER_ASCENDING = 0, VB_ORDER_DESCENDING = 1 };
enum VB_CONTENT_TYPE : int { VB_CONTENT_PHOTO = 1, VB_CONTENT_AUDIO = 2, VB_CONTENT_VIDEO = 3 };
enum VB_SEARCH_DIRECTION : int { VB_SEARCH_BEFORE = 0, VB_SEARCH_AFTER = 1 };

}  // namespace W

#endif
