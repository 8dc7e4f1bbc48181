#include "HeartbeatRequest.h"

#include "IZelp.h"
#include "IZelpLib.h"
#include "PlaybackIds.h"
#include "PlaydataRequest.h"
#include "SystemData.h"
#include "ZelpElementNames.h"
#include "ZelpResponse.h"

namespace quorvex {
namespace zelp {

namespace {

typedef archiving::PrimitiveEntity<uint32_t> U32;

const std::string& typeName(int32_t type) {
    static const std::string none;
    switch (type) {
        case HeartbeatRequest::Interval:
            return names::heartbeat::interval;
        case HeartbeatRequest::Suspend:
            return names::heartbeat::suspend;
        case HeartbeatRequest::Resume:
            return names::heartbeat::resume;
        default:
            return none;
    }
}

}  // namespace

// "heartbeatdata".
class HeartbeatRequest::Data : public archiving::Entity {
public:
    Data(uint32_t movieId, uint32_t sessionStart, uint32_t firstPts, uint32_t firstPtsTime, uint32_t lastPts,
         uint32_t lastPtsTime, uint32_t total)
        : Entity(zelpNamespacePrefix(), names::heartbeat::heartbeatdata),
          movieId(movieId),
          sessionStart(sessionStart),
          firstPts(firstPts),
          firstPtsTime(firstPtsTime),
          lastPts(lastPts),
          lastPtsTime(lastPtsTime),
          playbackTime(std::make_shared<PlaybackTime>(zelpNamespacePrefix(), total)) {}

    bool deserialize(archiving::InputArchive&) override { return false; }
    void serialize(archiving::OutputArchive& archive) const override {
        const std::string& prefix = getNamespace();
        archive.writeRecord(MovieId(prefix, movieId));
        archive.writeRecord(U32(prefix, names::heartbeat::sessionstart, sessionStart));
        archive.writeRecord(
            archiving::PrimitiveEntity<std::string>(prefix, names::heartbeat::heartbeattype, typeName(type)));
        archive.writeRecord(PtsEntity(prefix, names::heartbeat::firstpts, firstPts, firstPtsTime));
        archive.writeRecord(PtsEntity(prefix, names::heartbeat::lastpts, lastPts, lastPtsTime));
        archive.writeRecord(*playbackTime);
    }

    const uint32_t movieId;
    const uint32_t sessionStart;
    int32_t type = Interval;
    const uint32_t firstPts;
    const uint32_t firstPtsTime;
    uint32_t lastPts;
    uint32_t lastPtsTime;
    const std::shared_ptr<PlaybackTime> playbackTime;
};

namespace {

// "heartbeat": the payload alone.
class HeartbeatBody : public ReportBody {
public:
    HeartbeatBody(IZelpLib* lib, std::shared_ptr<archiving::Entity> data)
        : ReportBody(zelpNamespacePrefix(), names::heartbeat::heartbeat, lib), m_data(std::move(data)) {}

    void serialize(archiving::OutputArchive& archive) const override {
        beginWrite();
        writePayload(archive, *m_data);
    }

private:
    const std::shared_ptr<archiving::Entity> m_data;
};

}  // namespace

HeartbeatRequest::HeartbeatRequest(IZelpLib* lib, uint32_t movieId, uint32_t sessionStart, uint32_t firstPts,
                                   uint32_t firstPtsTime, uint32_t lastPts, uint32_t lastPtsTime,
                                   uint32_t totalPlayTime)
    : HeartbeatRequest(lib, std::make_shared<Data>(movieId, sessionStart, firstPts, firstPtsTime, lastPts,
                                                   lastPtsTime, totalPlayTime)) {}

HeartbeatRequest::HeartbeatRequest(IZelpLib* lib, std::shared_ptr<Data> data)
    : ReportRequest(lib, names::heartbeat::heartbeat, std::string(),
                    std::make_shared<HeartbeatBody>(lib, data)),
      m_data(std::move(data)) {}

void HeartbeatRequest::setEventType(int32_t type) {
    m_data->type = type;
}

int32_t HeartbeatRequest::getEventType() const {
    return m_data->type;
}

void HeartbeatRequest::setPosition(uint32_t position, uint32_t time) {
    m_data->lastPts = position;
    m_data->lastPtsTime = time;
}

std::shared_ptr<PlaybackTime> HeartbeatRequest::getPlaybackTime() const {
    return m_data->playbackTime;
}

ZVErr HeartbeatRequest::execute(HeartbeatRequest& request, std::shared_ptr<EmptyResponse>& response,
                                IZelp& engine) {
    const std::shared_ptr<config::SystemData> data =
        engine.getLibrary() ? engine.getLibrary()->getSystemData() : nullptr;
    return run(request, data && data->isRegistered(), response, engine);
}

}  // namespace zelp
}  // namespace quorvex
