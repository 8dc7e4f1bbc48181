#ifndef QUORVEX_ASE_ISTREAMINGHEURISTIC_H
#define QUORVEX_ASE_ISTREAMINGHEURISTIC_H

#include <memory>

namespace quorvex {
namespace ase {

class INetworkMonitor;
class IStreamSelector;
class ILocationSelector;
class IConnectionConfiguration;
class IStreamingStatistics;

// The five parts of one playback's adaptive decisions. Every getter returns
// the same non-empty object for the heuristic's whole life; any thread.
class IStreamingHeuristic {
public:
    virtual std::shared_ptr<INetworkMonitor> getNetworkMonitor() = 0;
    virtual std::shared_ptr<IStreamSelector> getStreamSelector() = 0;
    virtual std::shared_ptr<ILocationSelector> getLocationSelector() = 0;
    virtual std::shared_ptr<IConnectionConfiguration> getConnectionConfiguration() = 0;
    virtual std::shared_ptr<IStreamingStatistics> getStreamingStatistics() = 0;
    virtual ~IStreamingHeuristic() = default;
};

}  // namespace ase
}  // namespace quorvex

#endif
