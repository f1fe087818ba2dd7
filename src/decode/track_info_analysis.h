#pragma once
// Tracking-quality settings kept in "trackConfig.json" in the current folder,
// with a cache of tracking records sized by them. A missing file is created
// with the defaults; a malformed one, or something that is not a regular
// file of at most 1 MiB, is reported and the defaults stay (it is left alone).
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "kelo/kelo_data.h"

namespace KELOVR {

class TrackInfoAnalysis {
public:
    using RangeTable = std::map<std::pair<int, int>, int>;  // (start, end) -> Dist

    static constexpr const char* kFileName = "trackConfig.json";
    // Bounds the record cache a configuration may ask for (318 bytes each).
    static constexpr int kMaxCacheNumber = 4096;

    TrackInfoAnalysis();

    void loadTrackConfig();

    // The compact file text for the current settings.
    std::string configText() const;

    int cacheNumber() const { return m_CacheNumber; }
    int errCountLimit() const { return m_ErrCountLimit; }
    double z0() const { return m_Z0; }
    double r() const { return m_R; }
    const RangeTable& rangeTable() const { return m_Range; }
    const std::vector<KeloData>& cache() const { return m_Cache; }

private:
    static RangeTable defaultRangeTable();
    // Takes the settings from the file's text; a configuration error keeps
    // the defaults.
    void applyText(const std::string& text);

    std::vector<KeloData> m_Cache;
    RangeTable m_Range;
    int m_CacheNumber = 3;
    int m_ErrCountLimit = 30;
    double m_Z0 = 2.0;
    double m_R = 1.0;
};

}  // namespace KELOVR
