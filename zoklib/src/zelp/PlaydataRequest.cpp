#include "PlaydataRequest.h"

#include "IZelp.h"
#include "IZelpLib.h"
#include "QuorvexID.h"
#include "SessionParams.h"
#include "SystemData.h"
#include "ZelpElementNames.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

namespace {

typedef archiving::PrimitiveEntity<uint32_t> U32;
typedef archiving::PrimitiveEntity<uint64_t> U64;
typedef archiving::CollectionEntity<StreamPlayTime> StreamPlayTimes;

void writeList(archiving::OutputArchive& archive, const std::string& namespacePrefix, const std::string& name,
               const std::vector<StreamPlayTime>& items) {
    if (items.empty()) return;
    StreamPlayTimes list(namespacePrefix, name);
    list.getItems() = items;
    archive.writeRecord(list);
}

// "playdata". The id form: application and session ids, track, xid, the
// account's id pair (when it has one) and the session parameters; the
// ticket form: the L ticket alone. Then the session, encrypted.
class PlaydataBody : public ReportBody {
public:
    PlaydataBody(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session, uint32_t trackId, uint64_t xid,
                 const config::SystemData::TextPair& ids)
        : ReportBody(zelpNamespacePrefix(), names::playData::playdata, lib),
          m_session(std::move(session)),
          m_trackId(trackId),
          m_xid(xid),
          m_ids(ids) {}
    PlaydataBody(IZelpLib* lib, std::shared_ptr<SessionPlaydataGroup> session,
                 const std::vector<unsigned char>& lTicket)
        : ReportBody(zelpNamespacePrefix(), names::playData::playdata, lib),
          m_session(std::move(session)),
          m_lTicket(lTicketFromBytes(lTicket)) {}

    void serialize(archiving::OutputArchive& archive) const override {
        beginWrite();
        const std::string& prefix = getNamespace();
        if (m_lTicket) {
            archive.writeRecord(*m_lTicket);
        } else if (IZelpLib* const lib = getLibrary()) {
            writeAppAndSessionIds(archive, *lib, prefix);
            archive.writeRecord(U32(prefix, names::playData::trackid, m_trackId));
            archive.writeRecord(U64(prefix, names::playData::xid, m_xid));
            if (!m_ids.first.empty()) archive.writeRecord(QuorvexID(prefix, m_ids.first, m_ids.second));
            writeSessionParams(archive, *lib, prefix);
        }
        if (m_session) writePayload(archive, *m_session);
    }

private:
    const std::shared_ptr<SessionPlaydataGroup> m_session;
    const uint32_t m_trackId = 0;
    const uint64_t m_xid = 0;
    const config::SystemData::TextPair m_ids;
    const std::shared_ptr<LTicketEntity> m_lTicket;
};

config::SystemData::TextPair accountIds(IZelpLib* lib, const std::string& account) {
    const std::shared_ptr<config::SystemData> data = lib ? lib->getSystemData() : nullptr;
    if (!data) return config::SystemData::TextPair();
    return data->getQuorvexIdForAccount(account.empty() ? data->getCurrentDeviceAccount() : account);
}

}  // namespace

PtsEntity::PtsEntity(const std::string& namespacePrefix, const std::string& name, uint32_t pts,
                     uint32_t timestamp)
    : Entity(namespacePrefix, name),
      m_pts(namespacePrefix, names::pts::pts, pts),
      m_timestamp(namespacePrefix, names::pts::timestamp, timestamp) {}

void PtsEntity::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(m_pts);
    archive.writeRecord(m_timestamp);
}

bool PtsEntity::deserialize(archiving::InputArchive& archive) {
    return archive.readRecord(m_pts) && archive.readRecord(m_timestamp);
}

StreamPlayTime::StreamPlayTime(const std::string& namespacePrefix) : StreamPlayTime(namespacePrefix, "", 0) {}

StreamPlayTime::StreamPlayTime(const std::string& namespacePrefix, const std::string& downloadableId,
                               uint32_t playTime)
    : Entity(namespacePrefix, names::playData::streamplaytime),
      m_downloadableId(namespacePrefix, downloadableId),
      m_playTime(playTime) {}

void StreamPlayTime::serialize(archiving::OutputArchive& archive) const {
    archive.writeRecord(m_downloadableId);
    archive.writeRecord(U32(getNamespace(), names::playData::playtime, m_playTime));
}

PlaybackTime::PlaybackTime(const std::string& namespacePrefix, uint32_t total)
    : Entity(namespacePrefix, names::playData::playbacktime), m_total(total) {}

void PlaybackTime::addStreamPlayTime(int32_t streamType, const std::string& downloadableId,
                                     uint32_t playTime) {
    std::vector<StreamPlayTime>* const list = streamType == Video       ? &m_video
                                              : streamType == Audio     ? &m_audio
                                              : streamType == TimedText ? &m_timedText
                                                                        : nullptr;
    if (list) list->emplace_back(getNamespace(), downloadableId, playTime);
}

void PlaybackTime::serialize(archiving::OutputArchive& archive) const {
    const std::string& prefix = getNamespace();
    archive.writeRecord(U32(prefix, names::playData::total, m_total));
    writeList(archive, prefix, names::playData::videostreamplaytimes, m_video);
    writeList(archive, prefix, names::playData::audiostreamplaytimes, m_audio);
    writeList(archive, prefix, names::playData::timedtextstreamplaytimes, m_timedText);
}

SessionPlaydataGroup::SessionPlaydataGroup(const std::string& namespacePrefix, uint32_t movieId,
                                           uint32_t sessionStart, uint32_t firstPts, uint32_t firstPtsTime,
                                           uint32_t lastPts, uint32_t sessionEnd, uint32_t totalPlayTime)
    : Entity(namespacePrefix, names::playData::sessiondata),
      m_movieId(movieId),
      m_sessionStart(sessionStart),
      m_firstPts(firstPts),
      m_firstPtsTime(firstPtsTime),
      m_lastPts(lastPts),
      m_sessionEnd(sessionEnd),
      m_playbackTime(std::make_shared<PlaybackTime>(namespacePrefix, totalPlayTime)) {}

SessionPlaydataGroup::SessionPlaydataGroup(const std::string& namespacePrefix, uint32_t movieId,
                                           uint32_t sessionStart, uint32_t sessionEnd)
    : Entity(namespacePrefix, names::playData::sessiondata),
      m_movieId(movieId),
      m_sessionStart(sessionStart),
      m_sessionEnd(sessionEnd) {}

void SessionPlaydataGroup::getVideoStreamPlayTimes(std::vector<StreamPlayTime>& out) const {
    if (m_playbackTime) m_playbackTime->getVideoStreamPlayTimes(out);
}

void SessionPlaydataGroup::serialize(archiving::OutputArchive& archive) const {
    const std::string& prefix = getNamespace();
    archive.writeRecord(MovieId(prefix, m_movieId));
    archive.writeRecord(U32(prefix, names::playData::sessionstart, m_sessionStart));
    archive.writeRecord(U32(prefix, names::playData::sessionend, m_sessionEnd));
    if (!m_playbackTime) {
        archive.writeRecord(archiving::PrimitiveEntity<std::string>(prefix, names::playData::error));
        return;
    }
    archive.writeRecord(PtsEntity(prefix, names::playData::firstpts, m_firstPts, m_firstPtsTime));
    archive.writeRecord(PtsEntity(prefix, names::playData::lastpts, m_lastPts, m_sessionEnd));
    archive.writeRecord(*m_playbackTime);
}

PlaydataRequest::PlaydataRequest(IZelpLib* lib, const std::string& account,
                                 std::shared_ptr<SessionPlaydataGroup> session, uint32_t trackId,
                                 uint64_t xid)
    : PlaydataRequest(lib, account, session,
                      std::make_shared<PlaydataBody>(lib, session, trackId, xid, accountIds(lib, account))) {}

PlaydataRequest::PlaydataRequest(IZelpLib* lib, const std::string& account,
                                 std::shared_ptr<SessionPlaydataGroup> session,
                                 const std::vector<unsigned char>& lTicket)
    : PlaydataRequest(lib, account, session, std::make_shared<PlaydataBody>(lib, session, lTicket)) {}

PlaydataRequest::PlaydataRequest(IZelpLib* lib, const std::string& account,
                                 std::shared_ptr<SessionPlaydataGroup> session,
                                 std::shared_ptr<ReportBody> body)
    : ReportRequest(lib, names::playData::playdata, account, std::move(body)),
      m_session(std::move(session)) {}

uint32_t PlaydataRequest::getMovieId() const {
    return m_session ? m_session->getMovieId() : 0;
}

uint32_t PlaydataRequest::getTotalPlayTime() const {
    return m_session ? m_session->getTotalPlayTime() : 0;
}

uint32_t PlaydataRequest::getFirstPts() const {
    return m_session ? m_session->getFirstPts() : 0;
}

uint32_t PlaydataRequest::getLastPts() const {
    return m_session ? m_session->getLastPts() : 0;
}

void PlaydataRequest::getVideoStreamPlayTimes(std::vector<StreamPlayTime>& out) const {
    if (m_session) m_session->getVideoStreamPlayTimes(out);
}

ZVErr PlaydataRequest::execute(PlaydataRequest& request, std::shared_ptr<EmptyResponse>& response,
                               IZelp& engine) {
    const std::shared_ptr<config::SystemData> data =
        engine.getLibrary() ? engine.getLibrary()->getSystemData() : nullptr;
    return run(request, data && data->hasCTicket(request.getAccount()), response, engine);
}

}  // namespace zelp
}  // namespace quorvex
