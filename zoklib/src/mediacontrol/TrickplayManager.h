#ifndef QUORVEX_MEDIACONTROL_TRICKPLAYMANAGER_H
#define QUORVEX_MEDIACONTROL_TRICKPLAYMANAGER_H

#include <cstdint>
#include <string>
#include <vector>

namespace quorvex {
namespace mediacontrol {

// What media control uses of the trick-play manager. Until trick play is
// built it fetches no image: it only remembers whether a track is open.
class TrickplayManager {
public:
    virtual ~TrickplayManager() = default;

    virtual bool isOpen() const { return m_open; }
    // Opens the trick-play track given by its download URLs.
    virtual void open(const std::vector<std::string>& /*urls*/) { m_open = true; }
    virtual void close() { m_open = false; }
    virtual void resetPrefetch() {}
    // The presented position, for the image to prefetch next.
    virtual void updatePts(int64_t /*positionMs*/) {}

private:
    bool m_open = false;
};

}  // namespace mediacontrol
}  // namespace quorvex

#endif
