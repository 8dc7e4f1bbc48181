#ifndef QUORVEX_ASE_ICONNECTIONCONFIGURATION_H
#define QUORVEX_ASE_ICONNECTIONCONFIGURATION_H

#include "ConnectionSettings.h"
#include "MediaType.h"
#include "MicroTime.h"

namespace quorvex {
namespace ase {

// Whether and how many pipelined connections the downloads of each media
// type use. No lock: the session keeps calls from overlapping.
class IConnectionConfiguration {
public:
    virtual ~IConnectionConfiguration() = default;
    // Whether the servers support HTTP pipelining.
    virtual void setPipeliningSupported(bool supported) = 0;
    // When onTimer is next due; MicroTime::INFINITE for never.
    virtual net::MicroTime nextTimerDeadline() = 0;
    // Periodic re-evaluation; the session runs it when it is due.
    virtual void onTimer() = 0;
    // A copy of the audio record for MEDIA_AUDIO, of the video record otherwise.
    virtual ConnectionSettings getConnectionSettings(MediaType mediaType) = 0;
    // Several connections turned out not to be usable.
    virtual void disableParallelConnections() = 0;
};

}  // namespace ase
}  // namespace quorvex

#endif
