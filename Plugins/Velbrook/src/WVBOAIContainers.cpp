// What the completions of the container answers share.
#include "VBService.h"
#include "WVBOAI.h"

namespace W {

template <class T>
int WVBOAI::containerResult(SESSION_STATUS status, const HttpResponse& response, WContainer<T>& container,
                            uint64_t reference, const unsigned* page, bool cancelAfterAnswer) {
    unsigned count = 0;
    int result = resultOf(status, response, [&] {
        const int parsed = parseString(response.getPayload(), container, count, reference);
        if (parsed < 0 || parsed == 600 || !page) return parsed;
        return *page < count ? 100 : 0;
    });
    if (result < 0) container.clear();
    if (cancelAfterAnswer && m_service->getCancelStatus(reference) &&
        m_service->getRespondStatus(reference)) {
        container.clear();
        result = 600;
    }
    return result;
}

template <class T>
const T& WVBOAI::firstOr(int result, WContainer<T>& container, const T& given) {
    if (result >= 0 && result != 600 && !container.getData().empty()) return container.getData().front();
    container.clear();
    return given;
}

template int WVBOAI::containerResult<WContent>(SESSION_STATUS, const HttpResponse&, WContainer<WContent>&,
                                               uint64_t, const unsigned*, bool);
template int WVBOAI::containerResult<WComment>(SESSION_STATUS, const HttpResponse&, WContainer<WComment>&,
                                               uint64_t, const unsigned*, bool);
template int WVBOAI::containerResult<WGroup>(SESSION_STATUS, const HttpResponse&, WContainer<WGroup>&,
                                             uint64_t, const unsigned*, bool);
template const WGroup& WVBOAI::firstOr<WGroup>(int, WContainer<WGroup>&, const WGroup&);
template const WContent& WVBOAI::firstOr<WContent>(int, WContainer<WContent>&, const WContent&);
template const WComment& WVBOAI::firstOr<WComment>(int, WContainer<WComment>&, const WComment&);

}  // namespace W
