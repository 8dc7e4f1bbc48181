#include "ZelpElementNames.h"

namespace quorvex {
namespace zelp {
namespace names {

namespace trustStore {
const std::string apptruststore = "apptruststore";
const std::string currenthash = "currenthash";
}  // namespace trustStore

namespace authorization {
const std::string audiogroups = "audiogroups";
const std::string audioprofiles = "audioprofiles";
const std::string audiotrackid = "audiotrackid";
const std::string authorization = "authorization";
const std::string authorizationdata = "authorizationdata";
const std::string cdns = "cdns";
const std::string contentprofiles = "contentprofiles";
const std::string locations = "locations";
const std::string movie_id = "movie_id";
const std::string preferenceorder = "preferenceorder";
const std::string preferredtrackcombination = "preferredtrackcombination";
const std::string preferredtrackcombinations = "preferredtrackcombinations";
const std::string runtime = "runtime";
const std::string streamingparams = "streamingparams";
const std::string timedtextprofiles = "timedtextprofiles";
const std::string timedtexttrackid = "timedtexttrackid";
const std::string timedtexttracks = "timedtexttracks";
const std::string trickplays = "trickplays";
const std::string videoprofiles = "videoprofiles";
const std::string videotracks = "videotracks";
}  // namespace authorization

namespace authRenew {
const std::string authenticationrenewal = "authenticationrenewal";
const std::string authenticationrenewaldata = "authenticationrenewaldata";
const std::string quorvexidrenew = "quorvexidrenew";
const std::string npticket = "npticket";
const std::string npticketrenew = "npticketrenew";
}  // namespace authRenew

namespace logBlob {
const std::string logblob = "logblob";
const std::string logdata = "logdata";
const std::string sequencenumber = "sequencenumber";
}  // namespace logBlob

namespace nasVerify {
const std::string nastoken = "nastoken";
const std::string nasverify = "nasverify";
}  // namespace nasVerify

namespace cdn {
const std::string cdn = "cdn";
const std::string cdnid = "cdnid";
const std::string cdnType = "cdnType";
const std::string locationid = "locationid";
const std::string lowgrade = "lowgrade";
const std::string name = "name";
const std::string rank = "rank";
const std::string type = "type";
}  // namespace cdn

namespace clientKey {
const std::string rc = "rc";
const std::string version = "version";
}  // namespace clientKey

namespace contentProfiles {
const std::string muxedprofile = "muxedprofile";
const std::string videoprofile = "videoprofile";
const std::string audioprofile = "audioprofile";
const std::string timedtextprofile = "timedtextprofile";
}  // namespace contentProfiles

namespace tracks {
const std::string assistive = "assistive";
const std::string audiodownloadable = "audiodownloadable";
const std::string audiodownloadables = "audiodownloadables";
const std::string audiogroup = "audiogroup";
const std::string audiotrack = "audiotrack";
const std::string audiotrackid = "audiotrackid";
const std::string audiotracks = "audiotracks";
const std::string audiotype = "audiotype";
const std::string audiotypeid = "audiotypeid";
const std::string bitrate = "bitrate";
const std::string burnedinsubtitles = "burnedinsubtitles";
const std::string channels = "channels";
const std::string closedcaptions = "closedcaptions";
const std::string defaulttimedtexttrack = "defaulttimedtexttrack";
const std::string directorscommentary = "directorscommentary";
const std::string disallowedtimedtexttracks = "disallowedtimedtexttracks";
const std::string displayname = "displayname";
const std::string downloadurls = "downloadurls";
const std::string forced = "forced";
const std::string hash = "hash";
const std::string hashalgorithm = "hashalgorithm";
const std::string hashes = "hashes";
const std::string hashvalue = "hashvalue";
const std::string hd = "hd";
const std::string isnative = "isnative";
const std::string pixelaspect = "pixelaspect";
const std::string primary = "primary";
const std::string resolution = "resolution";
const std::string size = "size";
const std::string stereo3d = "stereo3d";
const std::string subtitles = "subtitles";
const std::string superhd = "superhd";
const std::string timedtextdownloadable = "timedtextdownloadable";
const std::string timedtextdownloadables = "timedtextdownloadables";
const std::string timedtexttrack = "timedtexttrack";
const std::string timedtexttrackid = "timedtexttrackid";
const std::string timedtexttype = "timedtexttype";
const std::string videodownloadable = "videodownloadable";
const std::string videodownloadables = "videodownloadables";
const std::string videotrack = "videotrack";
}  // namespace tracks

namespace downloadableId {
const std::string downloadableid = "downloadableid";
}  // namespace downloadableId

namespace language {
const std::string displayname = "displayname";
const std::string bcp47 = "bcp47";
const std::string language = "language";
const std::string iso639_1 = "iso639-1";
const std::string iso639_2 = "iso639-2";
}  // namespace language

namespace location {
const std::string level = "level";
const std::string location = "location";
const std::string locationid = "locationid";
const std::string rank = "rank";
const std::string weight = "weight";
}  // namespace location

namespace movieId {
const std::string movieid = "movieid";
}  // namespace movieId

namespace screen {
const std::string height = "height";
const std::string width = "width";
}  // namespace screen

namespace sessionParams {
const std::string name = "name";
const std::string sessionparam = "sessionparam";
const std::string sessionparams = "sessionparams";
const std::string value = "value";
}  // namespace sessionParams

namespace streamingParams {
const std::string name = "name";
const std::string streamingparam = "streamingparam";
const std::string value = "value";
}  // namespace streamingParams

namespace trickPlay {
const std::string downloadurls = "downloadurls";
const std::string pixelaspect = "pixelaspect";
const std::string resolution = "resolution";
const std::string size = "size";
const std::string trickplay = "trickplay";
const std::string trickplayid = "trickplayid";
const std::string trickplayinterval = "trickplayinterval";
}  // namespace trickPlay

namespace downloadUrl {
const std::string cdnid = "cdnid";
const std::string downloadurl = "downloadurl";
const std::string expiration = "expiration";
const std::string url = "url";
}  // namespace downloadUrl

namespace deviceId {
const std::string devicequorvexid = "devicequorvexid";
const std::string devicequorvexiddata = "devicequorvexiddata";
}  // namespace deviceId

namespace heartbeat {
const std::string firstpts = "firstpts";
const std::string heartbeat = "heartbeat";
const std::string heartbeatdata = "heartbeatdata";
const std::string heartbeattype = "heartbeattype";
const std::string interval = "interval";
const std::string lastpts = "lastpts";
const std::string sessionstart = "sessionstart";
const std::string suspend = "suspend";
const std::string resume = "resume";
}  // namespace heartbeat

namespace playData {
const std::string audiostreamplaytimes = "audiostreamplaytimes";
const std::string error = "error";
const std::string firstpts = "firstpts";
const std::string lastpts = "lastpts";
const std::string playbacktime = "playbacktime";
const std::string playdata = "playdata";
const std::string playdatatype = "playdatatype";
const std::string playtime = "playtime";
const std::string sessiondata = "sessiondata";
const std::string sessionend = "sessionend";
const std::string sessionstart = "sessionstart";
const std::string streamplaytime = "streamplaytime";
const std::string timedtextstreamplaytimes = "timedtextstreamplaytimes";
const std::string total = "total";
const std::string trackid = "trackid";
const std::string videostreamplaytimes = "videostreamplaytimes";
const std::string xid = "xid";
}  // namespace playData

namespace previewComplete {
const std::string previewcomplete = "previewcomplete";
const std::string trackid = "trackid";
const std::string xid = "xid";
}  // namespace previewComplete

namespace previewTransition {
const std::string downloadableid = "downloadableid";
const std::string previewtransition = "previewtransition";
const std::string trackid = "trackid";
const std::string xid = "xid";
}  // namespace previewTransition

namespace provisioning {
const std::string ecclinkprovision = "ecclinkprovision";
const std::string ecclinkprovisiondata = "ecclinkprovisiondata";
const std::string npticketprovision = "npticketprovision";
const std::string provisiondata = "provisiondata";
const std::string provisionresponsedata = "provisionresponsedata";
const std::string x509provision = "x509provision";
}  // namespace provisioning

namespace pts {
const std::string pts = "pts";
const std::string timestamp = "timestamp";
}  // namespace pts

}  // namespace names
}  // namespace zelp
}  // namespace quorvex
