#ifndef QUORVEX_ZELP_ZELPELEMENTNAMES_H
#define QUORVEX_ZELP_ZELPELEMENTNAMES_H

#include <string>

namespace quorvex {
namespace zelp {

// The element, attribute and value names that the messages of the control
// protocol put on the wire, one group per message or shared entity, built
// before the first message and never changed. Written with the prefix
// "zelp:" in front. Each constant is named as its text ("-" becomes "_").
namespace names {

// Of the trust-store transaction.
namespace trustStore {
extern const std::string apptruststore;
extern const std::string currenthash;
}  // namespace trustStore

// Of the authorisation request and response, their data and content-profile entities.
namespace authorization {
extern const std::string audiogroups;
extern const std::string audioprofiles;
extern const std::string audiotrackid;
extern const std::string authorization;
extern const std::string authorizationdata;
extern const std::string cdns;
extern const std::string contentprofiles;
extern const std::string locations;
extern const std::string movie_id;
extern const std::string preferenceorder;
extern const std::string preferredtrackcombination;
extern const std::string preferredtrackcombinations;
extern const std::string runtime;
extern const std::string streamingparams;
extern const std::string timedtextprofiles;
extern const std::string timedtexttrackid;
extern const std::string timedtexttracks;
extern const std::string trickplays;
extern const std::string videoprofiles;
extern const std::string videotracks;
}  // namespace authorization

// Of the authentication renewal.
namespace authRenew {
extern const std::string authenticationrenewal;
extern const std::string authenticationrenewaldata;
extern const std::string quorvexidrenew;
extern const std::string npticket;
extern const std::string npticketrenew;
}  // namespace authRenew

// Of the log blob.
namespace logBlob {
extern const std::string logblob;
extern const std::string logdata;
extern const std::string sequencenumber;
}  // namespace logBlob

// Of the NAS verification.
namespace nasVerify {
extern const std::string nastoken;
extern const std::string nasverify;
}  // namespace nasVerify

// Of the content delivery network entity.
namespace cdn {
extern const std::string cdn;
extern const std::string cdnid;
extern const std::string cdnType;
extern const std::string locationid;
extern const std::string lowgrade;
extern const std::string name;
extern const std::string rank;
extern const std::string type;
}  // namespace cdn

// Of the client public key.
namespace clientKey {
extern const std::string rc;
extern const std::string version;
}  // namespace clientKey

// Of the content profiles.
namespace contentProfiles {
extern const std::string muxedprofile;
extern const std::string videoprofile;
extern const std::string audioprofile;
extern const std::string timedtextprofile;
}  // namespace contentProfiles

// Of the tracks and downloadables.
namespace tracks {
extern const std::string assistive;
extern const std::string audiodownloadable;
extern const std::string audiodownloadables;
extern const std::string audiogroup;
extern const std::string audiotrack;
extern const std::string audiotrackid;
extern const std::string audiotracks;
extern const std::string audiotype;
extern const std::string audiotypeid;
extern const std::string bitrate;
extern const std::string burnedinsubtitles;
extern const std::string channels;
extern const std::string closedcaptions;
extern const std::string defaulttimedtexttrack;
extern const std::string directorscommentary;
extern const std::string disallowedtimedtexttracks;
extern const std::string displayname;
extern const std::string downloadurls;
extern const std::string forced;
extern const std::string hash;
extern const std::string hashalgorithm;
extern const std::string hashes;
extern const std::string hashvalue;
extern const std::string hd;
extern const std::string isnative;
extern const std::string pixelaspect;
extern const std::string primary;
extern const std::string resolution;
extern const std::string size;
extern const std::string stereo3d;
extern const std::string subtitles;
extern const std::string superhd;
extern const std::string timedtextdownloadable;
extern const std::string timedtextdownloadables;
extern const std::string timedtexttrack;
extern const std::string timedtexttrackid;
extern const std::string timedtexttype;
extern const std::string videodownloadable;
extern const std::string videodownloadables;
extern const std::string videotrack;
}  // namespace tracks

// Of the downloadable id.
namespace downloadableId {
extern const std::string downloadableid;
}  // namespace downloadableId

// Of the language entity.
namespace language {
extern const std::string displayname;
extern const std::string bcp47;
extern const std::string language;
extern const std::string iso639_1;
extern const std::string iso639_2;
}  // namespace language

// Of the location entity.
namespace location {
extern const std::string level;
extern const std::string location;
extern const std::string locationid;
extern const std::string rank;
extern const std::string weight;
}  // namespace location

// Of the movie id of the authorisation data.
namespace movieId {
extern const std::string movieid;
}  // namespace movieId

// Of the screen entity.
namespace screen {
extern const std::string height;
extern const std::string width;
}  // namespace screen

// Of the session parameters.
namespace sessionParams {
extern const std::string name;
extern const std::string sessionparam;
extern const std::string sessionparams;
extern const std::string value;
}  // namespace sessionParams

// Of the streaming parameters.
namespace streamingParams {
extern const std::string name;
extern const std::string streamingparam;
extern const std::string value;
}  // namespace streamingParams

// Of the trick-play entity.
namespace trickPlay {
extern const std::string downloadurls;
extern const std::string pixelaspect;
extern const std::string resolution;
extern const std::string size;
extern const std::string trickplay;
extern const std::string trickplayid;
extern const std::string trickplayinterval;
}  // namespace trickPlay

// Of the download URL entity.
namespace downloadUrl {
extern const std::string cdnid;
extern const std::string downloadurl;
extern const std::string expiration;
extern const std::string url;
}  // namespace downloadUrl

// Of the device identity transaction.
namespace deviceId {
extern const std::string devicequorvexid;
extern const std::string devicequorvexiddata;
}  // namespace deviceId

// Of the heartbeat and its data (interval, suspend and resume are the values of heartbeattype).
namespace heartbeat {
extern const std::string firstpts;
extern const std::string heartbeat;
extern const std::string heartbeatdata;
extern const std::string heartbeattype;
extern const std::string interval;
extern const std::string lastpts;
extern const std::string sessionstart;
extern const std::string suspend;
extern const std::string resume;
}  // namespace heartbeat

// Of the play data, its body, session group, playback time and stream play time.
namespace playData {
extern const std::string audiostreamplaytimes;
extern const std::string error;
extern const std::string firstpts;
extern const std::string lastpts;
extern const std::string playbacktime;
extern const std::string playdata;
extern const std::string playdatatype;
extern const std::string playtime;
extern const std::string sessiondata;
extern const std::string sessionend;
extern const std::string sessionstart;
extern const std::string streamplaytime;
extern const std::string timedtextstreamplaytimes;
extern const std::string total;
extern const std::string trackid;
extern const std::string videostreamplaytimes;
extern const std::string xid;
}  // namespace playData

// Of the preview-complete request.
namespace previewComplete {
extern const std::string previewcomplete;
extern const std::string trackid;
extern const std::string xid;
}  // namespace previewComplete

// Of the preview-transition request.
namespace previewTransition {
extern const std::string downloadableid;
extern const std::string previewtransition;
extern const std::string trackid;
extern const std::string xid;
}  // namespace previewTransition

// Of the provisioning requests and their response.
namespace provisioning {
extern const std::string ecclinkprovision;
extern const std::string ecclinkprovisiondata;
extern const std::string npticketprovision;
extern const std::string provisiondata;
extern const std::string provisionresponsedata;
extern const std::string x509provision;
}  // namespace provisioning

// Of the playback position entity.
namespace pts {
extern const std::string pts;
extern const std::string timestamp;
}  // namespace pts

}  // namespace names
}  // namespace zelp
}  // namespace quorvex

#endif
