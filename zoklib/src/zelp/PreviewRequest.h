#ifndef QUORVEX_ZELP_PREVIEWREQUEST_H
#define QUORVEX_ZELP_PREVIEWREQUEST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "PlaybackReport.h"

namespace quorvex {
namespace zelp {

class SessionPlaydataGroup;

// "previewcomplete": a preview was watched to its end. The id form names
// the current account's id pair (even when empty), the track and the
// current playback xid; the ticket form carries an L ticket instead. Both
// add the session parameters and the session, encrypted. The answer is an
// EmptyResponse.
class PreviewCompleteRequest : public ReportRequest {
public:
    PreviewCompleteRequest(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session, uint32_t trackId);
    PreviewCompleteRequest(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session,
                           const std::vector<unsigned char>& lTicket);

    // ZVErr_ZELP_RegistrationRequired, sending nothing and leaving response
    // as it was, while the current account holds no client ticket; else the
    // transaction's result.
    static ZVErr execute(PreviewCompleteRequest& request, std::shared_ptr<EmptyResponse>& response,
                         IZelp& engine);
};

// "previewtransition": viewing passed from a preview to the stream. After
// the session parameters and the encrypted session, the id form writes the
// M ticket (empty bytes give an empty one), the downloadable id, the
// application and session ids, track, xid and a further entity when one is
// given; the ticket form writes the L ticket alone.
class PreviewTransitionRequest : public ReportRequest {
public:
    PreviewTransitionRequest(IZelpLib* lib, const std::string& account,
                             std::shared_ptr<SessionPlaydataGroup> session,
                             const std::vector<unsigned char>& mTicket, const std::string& downloadableId,
                             uint32_t trackId, uint64_t xid, std::shared_ptr<archiving::Entity> further);
    PreviewTransitionRequest(IZelpLib* lib, const std::string& account,
                             std::shared_ptr<SessionPlaydataGroup> session,
                             const std::vector<unsigned char>& lTicket);

    // As PreviewCompleteRequest::execute.
    static ZVErr execute(PreviewTransitionRequest& request, std::shared_ptr<EmptyResponse>& response,
                         IZelp& engine);
};

}  // namespace zelp
}  // namespace quorvex

#endif
