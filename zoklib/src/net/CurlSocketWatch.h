#ifndef QUORVEX_NET_CURLSOCKETWATCH_H
#define QUORVEX_NET_CURLSOCKETWATCH_H

#include <curl/curl.h>
#include <poll.h>

#include <map>
#include <vector>

namespace quorvex {
namespace net {

// Drives a curl multi handle from an outside poll() loop, through curl's
// socket interface: curl says which of its sockets it waits for and how
// (its socket callback), the loop watches them with its own descriptors,
// and the watch hands curl what came of them. Unlike curl_multi_fdset, no
// descriptor number is too high. One thread: the one that runs the loop.
class CurlSocketWatch {
public:
    CurlSocketWatch() = default;
    CurlSocketWatch(const CurlSocketWatch&) = delete;
    CurlSocketWatch& operator=(const CurlSocketWatch&) = delete;

    // Takes over the multi handle's socket callback; the watch must outlive
    // the handle's use, its cleanup included.
    void attach(CURLM* multi);

    // Runs curl: the transfers whose sockets the last wait saw ready (seen:
    // the loop's descriptors with their revents; others are passed over),
    // then those whose timers ran out, new transfers among them. The first
    // failure of curl, else CURLM_OK.
    CURLMcode perform(const std::vector<pollfd>& seen);
    // Appends curl's sockets with the events curl waits for.
    void addDescriptors(std::vector<pollfd>& descriptors) const;

private:
    static int socketCallback(CURL* easy, curl_socket_t socket, int what, void* watch, void* socketData);

    CURLM* m_multi = nullptr;
    // curl's sockets and what curl waits for on each (CURL_POLL_IN, _OUT,
    // _INOUT).
    std::map<curl_socket_t, int> m_sockets;
};

}  // namespace net
}  // namespace quorvex

#endif
