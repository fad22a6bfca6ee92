// The follower beside the filter process of `enhance live` (`enhance live
// filter FILE`), which keeps the effect on the output device the user
// would hear without it.
#ifndef ENHANCE_LIVE_FOLLOW_H
#define ENHANCE_LIVE_FOLLOW_H

#include <string>

#include "live_pipewire.h"
#include "live_settings.h"

namespace enhance {

// The control ports to write so that the filter runs with `want`, given
// those `inForce`: the ones that differ, the preset (which restarts the
// filters) last.
Controls ControlsToWrite(const LiveSettings& want, const Controls& inForce);

// The files the follower reads and keeps.
struct FollowFiles {
  std::string filter;    // the filter's configuration; gone once `live off` runs
  std::string settings;  // live.conf
  std::string state;     // the output `off` goes back to, and the one the filter plays into
};

// Runs the filter as RunFilterProcess does, with its status. Meanwhile the
// filter's output follows the device: when the user chooses another
// output, the filter plays into it and the effect is made the default
// again; a device that appears is played into (not in the first 3 s, while
// the session manager makes those there before); when the device goes,
// the one chosen before it is, else the one WirePlumber ranks first. Each
// device gets its settings from live.conf, under the plugin's fade, and
// the programs' streams go where its lists send them.
int RunFilter(const FollowFiles& files);

}  // namespace enhance

#endif
