#include "decode/track_info_analysis.h"

#include <cmath>
#include <fstream>
#include <limits>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "base/logging.h"

namespace KELOVR {
namespace {
using nlohmann::json;

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

const json& member(const json& object, const char* key) {
    static const json kNull;
    auto it = object.find(key);
    return it == object.end() ? kNull : *it;
}

double number(const json& object, const char* key) {
    const json& value = member(object, key);
    if (!value.is_number()) throw ConfigError(std::string("\"") + key + "\" is not a number");
    return value.get<double>();
}

// JSON numbers become integers toward zero, as long as they fit.
int integer(const json& object, const char* key) {
    double value = number(object, key);
    if (!std::isfinite(value) || value <= double(std::numeric_limits<int>::min()) - 1.0 ||
        value >= double(std::numeric_limits<int>::max()) + 1.0)
        throw ConfigError(std::string("\"") + key + "\" is out of range");
    return static_cast<int>(value);
}
}  // namespace

TrackInfoAnalysis::TrackInfoAnalysis() {
    loadTrackConfig();
    m_Cache.assign(size_t(m_CacheNumber), KeloData{});
}

TrackInfoAnalysis::RangeTable TrackInfoAnalysis::defaultRangeTable() {
    return {{{0, 2}, 45}, {{2, 3}, 40}, {{3, 4}, 35}, {{4, 10}, 25}};
}

std::string TrackInfoAnalysis::configText() const {
    json range = json::array();
    for (const auto& [band, dist] : m_Range) range.push_back({{"start", band.first}, {"end", band.second}, {"Dist", dist}});
    json object = {{"errCountLimit", m_ErrCountLimit}, {"cacheNumber", m_CacheNumber}, {"z0", m_Z0}, {"r", m_R},
                   {"range", range}};
    return object.dump();
}

void TrackInfoAnalysis::loadTrackConfig() {
    if (readFile(kFileName)) return;
    m_Range = defaultRangeTable();
    const std::string text = configText();
    KLOG_INFO("init default trackConfig.json use: {}", text);
    std::ofstream out(kFileName, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) KLOG_WARN("{} could not be written; the defaults stay in force", kFileName);
}

// True when the file opened (whether or not its content was usable).
bool TrackInfoAnalysis::readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open()) return false;
    KLOG_INFO("Read trackConfig.json success");
    try {
        json document;
        in >> document;  // one value; anything after it is ignored
        if (!document.is_object()) throw ConfigError("the document is not an object");
        const int errCountLimit = integer(document, "errCountLimit");
        const int cacheNumber = integer(document, "cacheNumber");
        if (cacheNumber < 0 || cacheNumber > kMaxCacheNumber)
            throw ConfigError("\"cacheNumber\" must lie in 0 .. " + std::to_string(kMaxCacheNumber));
        const double z0 = number(document, "z0");
        const double r = number(document, "r");
        RangeTable range;
        const json& bands = member(document, "range");
        if (!bands.is_null()) {
            if (!bands.is_array()) throw ConfigError("\"range\" is not an array");
            for (const json& band : bands) {
                if (!band.is_object()) throw ConfigError("a \"range\" element is not an object");
                range[{integer(band, "start"), integer(band, "end")}] = integer(band, "Dist");
            }
        }
        m_ErrCountLimit = errCountLimit;
        m_CacheNumber = cacheNumber;
        m_Z0 = z0;
        m_R = r;
        m_Range = std::move(range);
    } catch (const std::exception& e) {
        m_Range = defaultRangeTable();
        KLOG_ERROR("configuration error in {}: {}; the defaults stay in force", path, e.what());
    }
    return true;
}

}  // namespace KELOVR
