#include "PreviewRequest.h"

#include "IZelp.h"
#include "IZelpLib.h"
#include "PlaydataRequest.h"
#include "QuorvexID.h"
#include "SessionParams.h"
#include "SystemData.h"
#include "TicketEntity.h"
#include "ZelpElementNames.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

namespace {

typedef archiving::PrimitiveEntity<uint32_t> U32;
typedef archiving::PrimitiveEntity<uint64_t> U64;

std::string text(const std::vector<unsigned char>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

std::shared_ptr<config::SystemData> systemData(IZelpLib* lib) {
    return lib ? lib->getSystemData() : nullptr;
}

class PreviewCompleteBody : public ReportBody {
public:
    PreviewCompleteBody(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session, uint32_t trackId)
        : ReportBody(zelpNamespacePrefix(), names::previewComplete::previewcomplete, lib),
          m_session(std::move(session)),
          m_trackId(trackId) {
        if (const std::shared_ptr<config::SystemData> data = systemData(lib)) {
            m_xid = data->getXid();
            m_ids = data->getQuorvexId();
        }
    }
    PreviewCompleteBody(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session,
                        const std::vector<unsigned char>& lTicket)
        : ReportBody(zelpNamespacePrefix(), names::previewComplete::previewcomplete, lib),
          m_session(std::move(session)),
          m_lTicket(lTicketFromBytes(lTicket)) {}

    void serialize(archiving::OutputArchive& archive) const override {
        beginWrite();
        IZelpLib* const lib = getLibrary();
        const std::string& prefix = getNamespace();
        if (m_lTicket) {
            archive.writeRecord(*m_lTicket);
        } else if (lib) {
            writeAppAndSessionIds(archive, *lib, prefix);
            archive.writeRecord(U32(prefix, names::previewComplete::trackid, m_trackId));
            archive.writeRecord(U64(prefix, names::previewComplete::xid, m_xid));
            archive.writeRecord(QuorvexID(prefix, m_ids.first, m_ids.second));
        }
        if (lib) writeSessionParams(archive, *lib, prefix);
        if (m_session) writePayload(archive, *m_session);
    }

private:
    const std::shared_ptr<SessionPlaydataGroup> m_session;
    const std::shared_ptr<LTicketEntity> m_lTicket;
    uint32_t m_trackId = 0;
    uint64_t m_xid = 0;
    config::SystemData::TextPair m_ids;
};

class PreviewTransitionBody : public ReportBody {
public:
    PreviewTransitionBody(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session,
                          const std::vector<unsigned char>& mTicket, const std::string& downloadableId,
                          uint32_t trackId, uint64_t xid, std::shared_ptr<archiving::Entity> further)
        : ReportBody(zelpNamespacePrefix(), names::previewTransition::previewtransition, lib),
          m_session(std::move(session)),
          m_mTicket(std::make_shared<MTicketEntity>(zelpNamespacePrefix(), text(mTicket), 0)),
          m_downloadableId(downloadableId),
          m_trackId(trackId),
          m_xid(xid),
          m_further(std::move(further)) {}
    PreviewTransitionBody(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session,
                          const std::vector<unsigned char>& lTicket)
        : ReportBody(zelpNamespacePrefix(), names::previewTransition::previewtransition, lib),
          m_session(std::move(session)),
          m_lTicket(lTicketFromBytes(lTicket)) {}

    void serialize(archiving::OutputArchive& archive) const override {
        beginWrite();
        IZelpLib* const lib = getLibrary();
        const std::string& prefix = getNamespace();
        if (lib) writeSessionParams(archive, *lib, prefix);
        if (m_session) writePayload(archive, *m_session);
        if (m_lTicket) {
            archive.writeRecord(*m_lTicket);
            return;
        }
        if (m_mTicket) archive.writeRecord(*m_mTicket);
        archive.writeRecord(archiving::PrimitiveEntity<std::string>(
            prefix, names::previewTransition::downloadableid, m_downloadableId));
        if (lib) writeAppAndSessionIds(archive, *lib, prefix);
        archive.writeRecord(U32(prefix, names::previewTransition::trackid, m_trackId));
        archive.writeRecord(U64(prefix, names::previewTransition::xid, m_xid));
        if (m_further) archive.writeRecord(*m_further);
    }

private:
    const std::shared_ptr<SessionPlaydataGroup> m_session;
    const std::shared_ptr<LTicketEntity> m_lTicket;
    const std::shared_ptr<MTicketEntity> m_mTicket;
    const std::string m_downloadableId;
    const uint32_t m_trackId = 0;
    const uint64_t m_xid = 0;
    const std::shared_ptr<archiving::Entity> m_further;
};

bool currentAccountRegistered(IZelp& engine) {
    const std::shared_ptr<config::SystemData> data = systemData(engine.getLibrary());
    return data && data->isRegistered();
}

}  // namespace

PreviewCompleteRequest::PreviewCompleteRequest(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session,
                                               uint32_t trackId)
    : ReportRequest(lib, names::previewComplete::previewcomplete, std::string(),
                    std::make_shared<PreviewCompleteBody>(lib, std::move(session), trackId)) {}

PreviewCompleteRequest::PreviewCompleteRequest(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session,
                                               const std::vector<unsigned char>& lTicket)
    : ReportRequest(lib, names::previewComplete::previewcomplete, std::string(),
                    std::make_shared<PreviewCompleteBody>(lib, std::move(session), lTicket)) {}

ZVErr PreviewCompleteRequest::execute(PreviewCompleteRequest& request,
                                      std::shared_ptr<EmptyResponse>& response, IZelp& engine) {
    return run(request, currentAccountRegistered(engine), response, engine);
}

PreviewTransitionRequest::PreviewTransitionRequest(IZelpLib* lib, const std::string& account,
                                                   std::shared_ptr<SessionPlaydataGroup> session,
                                                   const std::vector<unsigned char>& mTicket,
                                                   const std::string& downloadableId, uint32_t trackId,
                                                   uint64_t xid, std::shared_ptr<archiving::Entity> further)
    : ReportRequest(lib, names::previewTransition::previewtransition, account,
                    std::make_shared<PreviewTransitionBody>(lib, std::move(session), mTicket, downloadableId,
                                                            trackId, xid, std::move(further))) {}

PreviewTransitionRequest::PreviewTransitionRequest(IZelpLib* lib, const std::string& account,
                                                   std::shared_ptr<SessionPlaydataGroup> session,
                                                   const std::vector<unsigned char>& lTicket)
    : ReportRequest(lib, names::previewTransition::previewtransition, account,
                    std::make_shared<PreviewTransitionBody>(lib, std::move(session), lTicket)) {}

ZVErr PreviewTransitionRequest::execute(PreviewTransitionRequest& request,
                                        std::shared_ptr<EmptyResponse>& response, IZelp& engine) {
    return run(request, currentAccountRegistered(engine), response, engine);
}

}  // namespace zelp
}  // namespace quorvex
