#include "decode/track_info_analysis.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/logging.h"
#include "platform/private_file.h"
#include "base/packed_record_access.h"

namespace KELOVR {
namespace {
using nlohmann::json;
namespace platform = kelo::platform;

// Far above any real file (a few hundred bytes).
constexpr size_t kMaxFileBytes = 1 << 20;
// The file nests three levels (object, "range" array, band objects); the
// parser would build every level of a deeper text before it could fail.
constexpr int kMaxNesting = 32;
// As the file was always created: 0666 before the umask.
constexpr platform::NewFileAccess kFileAccess = platform::NewFileAccess::Ordinary;

struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

void reportConfigError(std::string_view reason) {
    KLOG_ERROR("configuration error in {}: {}; the defaults stay in force", KELOVR::TrackInfoAnalysis::kFileName, reason);
}

// Whether the first value of text nests arrays and objects deeper than
// limit; brackets inside strings do not count.
bool nestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) return true;
        } else if ((c == ']' || c == '}') && --depth <= 0) {
            return false;  // the first value has ended; the parser ignores the rest
        }
    }
    return false;
}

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

KELO_PACKED_RECORD_ACCESS TrackInfoAnalysis::TrackInfoAnalysis() {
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
    platform::FileText file = platform::readRegularFile(kFileName, kMaxFileBytes);
    if (file.ok()) {
        KLOG_INFO("Read trackConfig.json success");
        applyText(file.text);
        return;
    }
    m_Range = defaultRangeTable();
    if (file.refusal != platform::FileRefusal::Missing) {
        // A FIFO, a device, a huge or an unreadable file: neither read nor replaced.
        reportConfigError(file.reason());
        return;
    }
    const std::string text = configText();
    KLOG_INFO("init default trackConfig.json use: {}", text);
    platform::FileOutcome written = platform::createNewFile(kFileName, text, kFileAccess);
    if (!written.ok())
        KLOG_WARN("{} could not be written: {}; the defaults stay in force", kFileName, written.reason());
}

void TrackInfoAnalysis::applyText(const std::string& text) {
    try {
        if (nestedDeeperThan(text, kMaxNesting))
            throw ConfigError("nested deeper than " + std::to_string(kMaxNesting) + " levels");
        json document;
        std::istringstream in(text);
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
        reportConfigError(e.what());
    }
}

}  // namespace KELOVR
