#ifndef QUORVEX_ZELP_PLAYDATAREQUEST_H
#define QUORVEX_ZELP_PLAYDATAREQUEST_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Entity.h"
#include "PlaybackIds.h"
#include "PlaybackReport.h"
#include "TicketEntity.h"

namespace quorvex {
namespace zelp {

// One position of a session: "pts" (seconds) then "timestamp" (the wall
// clock's seconds that go with it), under the element name given.
class PtsEntity : public archiving::Entity {
public:
    PtsEntity(const std::string& namespacePrefix, const std::string& name, uint32_t pts = 0,
              uint32_t timestamp = 0);

    uint32_t getPts() const { return m_pts.getValue(); }
    uint32_t getTimestamp() const { return m_timestamp.getValue(); }
    void serialize(archiving::OutputArchive& archive) const override;
    // "timestamp" is read only once "pts" was; true when both were.
    bool deserialize(archiving::InputArchive& archive) override;

private:
    archiving::PrimitiveEntity<uint32_t> m_pts;
    archiving::PrimitiveEntity<uint32_t> m_timestamp;
};

// "streamplaytime": how long one downloadable stream played, in seconds.
// Only ever written.
class StreamPlayTime : public archiving::Entity {
public:
    explicit StreamPlayTime(const std::string& namespacePrefix);
    StreamPlayTime(const std::string& namespacePrefix, const std::string& downloadableId, uint32_t playTime);

    const std::string& getDownloadableId() const { return m_downloadableId.getValue(); }
    uint32_t getPlayTime() const { return m_playTime; }
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    DownloadableId m_downloadableId;
    uint32_t m_playTime = 0;
};

// "playbacktime": the total play time of a session and the play time of
// each of its video, audio and timed-text streams, in seconds. Only ever
// written.
class PlaybackTime : public archiving::Entity {
public:
    // Stream types of addStreamPlayTime.
    enum StreamType { Audio = 0, Video = 1, TimedText = 2 };

    PlaybackTime(const std::string& namespacePrefix, uint32_t total);

    // Appends to the list of the stream type; other types are ignored.
    void addStreamPlayTime(int32_t streamType, const std::string& downloadableId, uint32_t playTime);
    uint32_t getTotal() const { return m_total; }
    void getVideoStreamPlayTimes(std::vector<StreamPlayTime>& out) const { out = m_video; }
    void getAudioStreamPlayTimes(std::vector<StreamPlayTime>& out) const { out = m_audio; }
    void getTimedTextStreamPlayTimes(std::vector<StreamPlayTime>& out) const { out = m_timedText; }

    // "total", then each non-empty list.
    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    uint32_t m_total;
    std::vector<StreamPlayTime> m_video;
    std::vector<StreamPlayTime> m_audio;
    std::vector<StreamPlayTime> m_timedText;
};

// "sessiondata": one viewing session, with its positions and play times or,
// for a playback that ended without a position, only its times and an
// empty "error". Only ever written.
class SessionPlaydataGroup : public archiving::Entity {
public:
    // With positions (seconds) and a play time of the total given.
    SessionPlaydataGroup(const std::string& namespacePrefix, uint32_t movieId, uint32_t sessionStart,
                         uint32_t firstPts, uint32_t firstPtsTime, uint32_t lastPts, uint32_t sessionEnd,
                         uint32_t totalPlayTime);
    // Without positions.
    SessionPlaydataGroup(const std::string& namespacePrefix, uint32_t movieId, uint32_t sessionStart,
                         uint32_t sessionEnd);

    uint32_t getMovieId() const { return m_movieId; }
    uint32_t getFirstPts() const { return m_firstPts; }
    uint32_t getLastPts() const { return m_lastPts; }
    // 0 without positions.
    uint32_t getTotalPlayTime() const { return m_playbackTime ? m_playbackTime->getTotal() : 0; }
    // Empty without positions.
    std::shared_ptr<PlaybackTime> getPlaybackTime() const { return m_playbackTime; }
    // Leaves out unchanged without positions.
    void getVideoStreamPlayTimes(std::vector<StreamPlayTime>& out) const;

    void serialize(archiving::OutputArchive& archive) const override;
    bool deserialize(archiving::InputArchive&) override { return false; }

private:
    uint32_t m_movieId;
    uint32_t m_sessionStart;
    uint32_t m_firstPts = 0;
    uint32_t m_firstPtsTime = 0;
    uint32_t m_lastPts = 0;
    uint32_t m_sessionEnd;
    std::shared_ptr<PlaybackTime> m_playbackTime;
};

// "playdata": reports one finished playback. The id form names the account
// by its id pair (taken from the system data when built), the track and the
// playback's xid; the ticket form carries the L ticket that a stored record
// held, and nothing else of the account or playback. Either way the
// session travels only in the encrypted payload. The answer is an
// EmptyResponse.
class PlaydataRequest : public ReportRequest {
public:
    // The id form; an empty account means the current one.
    PlaydataRequest(IZelpLib* lib, const std::string& account, std::shared_ptr<SessionPlaydataGroup> session,
                    uint32_t trackId, uint64_t xid);
    // The ticket form.
    PlaydataRequest(IZelpLib* lib, const std::string& account, std::shared_ptr<SessionPlaydataGroup> session,
                    const std::vector<unsigned char>& lTicket);

    uint32_t getMovieId() const;
    uint32_t getTotalPlayTime() const;
    uint32_t getFirstPts() const;
    uint32_t getLastPts() const;
    void getVideoStreamPlayTimes(std::vector<StreamPlayTime>& out) const;

    // ZVErr_ZELP_RegistrationRequired, sending nothing and leaving response
    // as it was, when the request's account holds no client ticket; else
    // the transaction's result, with its answer in response.
    static ZVErr execute(PlaydataRequest& request, std::shared_ptr<EmptyResponse>& response, IZelp& engine);

private:
    PlaydataRequest(IZelpLib* lib, const std::string& account, std::shared_ptr<SessionPlaydataGroup> session,
                    std::shared_ptr<ReportBody> body);

    const std::shared_ptr<SessionPlaydataGroup> m_session;
};

}  // namespace zelp
}  // namespace quorvex

#endif
