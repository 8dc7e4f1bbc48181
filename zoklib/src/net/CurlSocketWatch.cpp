#include "CurlSocketWatch.h"

namespace quorvex {
namespace net {

void CurlSocketWatch::attach(CURLM* multi) {
    m_multi = multi;
    m_sockets.clear();
    if (!multi) return;
    curl_multi_setopt(multi, CURLMOPT_SOCKETFUNCTION, socketCallback);
    curl_multi_setopt(multi, CURLMOPT_SOCKETDATA, this);
}

int CurlSocketWatch::socketCallback(CURL*, curl_socket_t socket, int what, void* watch, void*) {
    auto* self = static_cast<CurlSocketWatch*>(watch);
    if (what == CURL_POLL_REMOVE) {
        self->m_sockets.erase(socket);
    } else {
        self->m_sockets[socket] = what;
    }
    return 0;
}

CURLMcode CurlSocketWatch::perform(const std::vector<pollfd>& seen) {
    CURLMcode first = CURLM_OK;
    int running = 0;
    for (const pollfd& descriptor : seen) {
        // Only curl's own: the loop watches other descriptors too, and curl
        // may have let go of one since the wait.
        if (descriptor.revents == 0 || m_sockets.count(descriptor.fd) == 0) continue;
        int mask = 0;
        if (descriptor.revents & (POLLIN | POLLHUP)) mask |= CURL_CSELECT_IN;
        if (descriptor.revents & POLLOUT) mask |= CURL_CSELECT_OUT;
        if (descriptor.revents & (POLLERR | POLLNVAL)) mask |= CURL_CSELECT_ERR;
        const CURLMcode code = curl_multi_socket_action(m_multi, descriptor.fd, mask, &running);
        if (first == CURLM_OK) first = code;
    }
    const CURLMcode code = curl_multi_socket_action(m_multi, CURL_SOCKET_TIMEOUT, 0, &running);
    return first == CURLM_OK ? code : first;
}

void CurlSocketWatch::addDescriptors(std::vector<pollfd>& descriptors) const {
    for (const auto& socket : m_sockets) {
        short events = 0;
        if (socket.second & CURL_POLL_IN) events |= POLLIN;
        if (socket.second & CURL_POLL_OUT) events |= POLLOUT;
        if (events != 0) descriptors.push_back(pollfd{socket.first, events, 0});
    }
}

}  // namespace net
}  // namespace quorvex
