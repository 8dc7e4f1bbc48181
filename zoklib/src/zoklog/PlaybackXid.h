#ifndef QUORVEX_ZOKLOG_PLAYBACKXID_H
#define QUORVEX_ZOKLOG_PLAYBACKXID_H

namespace quorvex {

class IZokLib;

namespace zoklog {

// The playback id every log record carries while a title plays or a
// registration request runs: holders are counted process-wide; the first
// makes a new id, the last one's release sets it to 0. Any thread may call.
void acquirePlaybackXid(IZokLib* core);
// A release without a holder changes nothing.
void releasePlaybackXid(IZokLib* core);

// Holds the playback id for the extent of a scope.
class PlaybackXidScope {
public:
    explicit PlaybackXidScope(IZokLib* core);
    ~PlaybackXidScope();
    PlaybackXidScope(const PlaybackXidScope&) = delete;
    PlaybackXidScope& operator=(const PlaybackXidScope&) = delete;

private:
    IZokLib* const m_core;
};

}  // namespace zoklog
}  // namespace quorvex

#endif
