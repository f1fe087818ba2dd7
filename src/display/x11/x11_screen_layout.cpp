/*
 * Reads and changes the layout of an X screen through RandR: outputs are found by name, and a
 * change sets the mode or position of the CRTC that shows them. Both public changes grab the
 * server, take a snapshot with layoutFor, edit its active CRTCs, grow the screen and send the
 * result with setCrtc. The snapshot's resource list must stay alive while calls are given it. X
 * errors arrive late, so the changing steps clear the collected ones first and sync afterwards to
 * learn their own.
 */
#include "display/x11/x11_screen_layout.h"

#include <algorithm>
#include <cmath>
#include <tuple>

#include <fmt/format.h>

#include "base/logging.h"
#include "display/edid.h"
#include "display/mode_timing.h"
#include "display/screen_arrangement.h"

namespace kelo::display {
namespace {
constexpr int kNeededMinor = 2;          // outputs and CRTCs
constexpr int kCurrentResourcesMinor = 3;  // resources without probing the hardware
constexpr long kEdidLongs = 256 / 4;     // the base block and one extension
constexpr double kFallbackDpi = 96.0;

// A rotation is a set of bits that may include reflections too, so it is tested by bit and not by
// equality.
bool sideways(Rotation rotation) { return rotation & (RR_Rotate_90 | RR_Rotate_270); }
}  // namespace

std::unique_ptr<X11ScreenLayout> X11ScreenLayout::open(std::unique_ptr<XConnection> connection, std::string& why) {
    const X11Api& api = connection->api();
    if (!api.rr.loaded) {
        why = "no XRandR library (" + api.rrWhy + ")";
        return nullptr;
    }
    int event = 0, error = 0, major = 0, minor = 0;
    if (!api.rr.XRRQueryExtension(connection->display(), &event, &error) ||
        !api.rr.XRRQueryVersion(connection->display(), &major, &minor)) {
        why = "the X server has no RandR extension";
        return nullptr;
    }
    // Any minor will do from major 2 on: 1.1 is refused, 1.2 and 2.0 pass.
    if (major < 1 || (major == 1 && minor < kNeededMinor)) {
        why = fmt::format("the X server has RandR {}.{}, outputs need 1.2", major, minor);
        return nullptr;
    }
    return std::unique_ptr<X11ScreenLayout>(new X11ScreenLayout(std::move(connection), major > 1 || minor >= kCurrentResourcesMinor));
}

X11ScreenLayout::X11ScreenLayout(std::unique_ptr<XConnection> connection, bool currentResources)
    : m_Connection(std::move(connection)), m_Rr(m_Connection->api().rr), m_CurrentResources(currentResources) {}

// On a 1.2 server even probe == false asks the hardware, as the call that skips it came with 1.3.
// The result can be null, which callers check before use.
X11ScreenLayout::Owned<XRRScreenResources> X11ScreenLayout::resources(bool probe) {
    Display* d = m_Connection->display();
    XRRScreenResources* res = probe || !m_CurrentResources ? m_Rr.XRRGetScreenResources(d, m_Connection->root())
                                                           : m_Rr.XRRGetScreenResourcesCurrent(d, m_Connection->root());
    return Owned<XRRScreenResources>(res, {m_Rr.XRRFreeScreenResources});
}

X11ScreenLayout::Owned<XRROutputInfo> X11ScreenLayout::outputInfo(XRRScreenResources* res, RROutput output) {
    return Owned<XRROutputInfo>(m_Rr.XRRGetOutputInfo(m_Connection->display(), res, output), {m_Rr.XRRFreeOutputInfo});
}

X11ScreenLayout::Owned<XRRCrtcInfo> X11ScreenLayout::crtcInfo(XRRScreenResources* res, RRCrtc crtc) {
    return Owned<XRRCrtcInfo>(m_Rr.XRRGetCrtcInfo(m_Connection->display(), res, crtc), {m_Rr.XRRFreeCrtcInfo});
}

// Empty when the output has no EDID property or holds it in items other than bytes. The length
// asked for counts 32-bit units, so 64 of them allow 256 bytes.
std::string X11ScreenLayout::monitorId(RROutput output) {
    Atom type = None;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* data = nullptr;
    std::string id;
    if (m_Rr.XRRGetOutputProperty(m_Connection->display(), output, m_Connection->atom("EDID"), 0, kEdidLongs, False,
                                  False, AnyPropertyType, &type, &format, &items, &after, &data) == Success &&
        format == 8)
        id = monitorIdFromEdid(data, items);
    // Freed whatever the format was: data may be set even when the check above turned it down.
    if (data) m_Connection->x().XFree(data);
    return id;
}

std::vector<OutputInfo> X11ScreenLayout::connectedOutputs() {
    std::vector<OutputInfo> outputs;
    // Asks the hardware: a monitor plugged in since the last look counts
    // even where the driver sends no hot-plug event.
    auto res = resources(true);
    if (!res) return outputs;
    for (int i = 0; i < res->noutput; ++i) {
        auto info = outputInfo(res.get(), res->outputs[i]);
        if (!info || info->connection != RR_Connected) continue;
        OutputInfo out;
        out.name.assign(info->name, size_t(info->nameLen));
        out.monitorId = monitorId(res->outputs[i]);
        // A connected output that shows nothing is still listed, only without its current
        // rectangle.
        if (info->crtc != None) {
            auto crtc = crtcInfo(res.get(), info->crtc);
            if (crtc && crtc->mode != None)
                out.current = Rect{crtc->x, crtc->y, int(crtc->width), int(crtc->height)};
        }
        // An output names its modes by id alone; their sizes are in the resource list, so the two
        // are matched here. Sizes are the modes' own, before any rotation, and nothing removes
        // duplicates: 1920x1080 at 50 and at 60 Hz gives two entries.
        for (int m = 0; m < info->nmode; ++m) {
            for (int k = 0; k < res->nmode; ++k) {
                if (res->modes[k].id == info->modes[m]) {
                    out.modes.push_back({int(res->modes[k].width), int(res->modes[k].height)});
                    break;
                }
            }
        }
        outputs.push_back(std::move(out));
    }
    // An output may vanish between the listing and a question about it; errors from that must not
    // be left for a later step.
    m_Connection->clearError();
    return outputs;
}

// Matches the exact name, whether or not a monitor is connected; callers go by the output's CRTC
// instead. Without a match the id is None and the info null.
std::pair<RROutput, X11ScreenLayout::Owned<XRROutputInfo>> X11ScreenLayout::findOutput(XRRScreenResources* res,
                                                                                        const std::string& name) {
    for (int i = 0; i < res->noutput; ++i) {
        auto info = outputInfo(res, res->outputs[i]);
        if (info && std::string(info->name, size_t(info->nameLen)) == name) return {res->outputs[i], std::move(info)};
    }
    return {None, Owned<XRROutputInfo>(nullptr, {m_Rr.XRRFreeOutputInfo})};
}

// The CRTCs that show something, copied out so that each info can be freed at once. Width and
// height are those of the area covered, after rotation. All outputs of a CRTC are kept, because
// setCrtc sends the full list and one left out would be switched off.
std::vector<X11ScreenLayout::Crtc> X11ScreenLayout::activeCrtcs(XRRScreenResources* res) {
    std::vector<Crtc> crtcs;
    for (int i = 0; i < res->ncrtc; ++i) {
        auto info = crtcInfo(res, res->crtcs[i]);
        if (!info || info->mode == None || info->noutput == 0) continue;
        crtcs.push_back({res->crtcs[i], Rect{info->x, info->y, int(info->width), int(info->height)}, info->mode,
                         info->rotation, std::vector<RROutput>(info->outputs, info->outputs + info->noutput)});
    }
    return crtcs;
}

// The first match in the output's own order wins, whatever its refresh rate. The size is compared
// with the unrotated mode.
RRMode X11ScreenLayout::findMode(XRRScreenResources* res, XRROutputInfo* info, Size size) {
    for (int m = 0; m < info->nmode; ++m)
        for (int k = 0; k < res->nmode; ++k)
            if (res->modes[k].id == info->modes[m] && int(res->modes[k].width) == size.width &&
                int(res->modes[k].height) == size.height)
                return res->modes[k].id;
    return None;
}

// Makes a mode of this size on the server and then allows it on the output: two requests, each
// with its own error check. The new id is not in the resource list read earlier, so the caller
// uses the returned one directly.
RRMode X11ScreenLayout::addMode(RROutput output, Size size) {
    const ModeTiming t = reducedBlankingTiming(size.width, size.height);
    std::string name = fmt::format("{}x{}", size.width, size.height);
    XRRModeInfo info{};
    info.width = unsigned(t.width);
    info.height = unsigned(t.height);
    info.dotClock = static_cast<unsigned long>(t.pixelClockHz);
    info.hSyncStart = unsigned(t.hSyncStart);
    info.hSyncEnd = unsigned(t.hSyncEnd);
    info.hTotal = unsigned(t.hTotal);
    info.vSyncStart = unsigned(t.vSyncStart);
    info.vSyncEnd = unsigned(t.vSyncEnd);
    info.vTotal = unsigned(t.vTotal);
    // Points into the local name, which must live until XRRCreateMode has sent it.
    info.name = name.data();
    info.nameLength = unsigned(name.size());
    // Reduced blanking timings are marked by this pair of sync polarities.
    info.modeFlags = RR_HSyncPositive | RR_VSyncNegative;

    Display* d = m_Connection->display();
    m_Connection->clearError();
    RRMode mode = m_Rr.XRRCreateMode(d, m_Connection->root(), &info);
    if (int error = m_Connection->syncError(); error != 0 || mode == None) {
        KLOG_WARN("the X server refused the mode {}: X error {}", name, error);
        return None;
    }
    m_Rr.XRRAddOutputMode(d, output, mode);
    if (int error = m_Connection->syncError(); error != 0) {
        KLOG_WARN("the X server refused the mode {} on the output: X error {}", name, error);
        // A mode that the output did not take would otherwise stay on the server under this name.
        m_Rr.XRRDestroyMode(d, mode);
        m_Connection->clearError();
        return None;
    }
    return mode;
}

// Sends the CRTC's whole configuration, not just what changed. The list's configuration timestamp
// goes along, so the server can answer with a failure status when the list is out of date; such a
// refusal is no X error, hence the two checks. The cast is for the library's signature, which
// lacks const; the outputs are only read.
bool X11ScreenLayout::setCrtc(XRRScreenResources* res, const Crtc& crtc) {
    m_Connection->clearError();
    Status status = m_Rr.XRRSetCrtcConfig(m_Connection->display(), res, crtc.id, CurrentTime, crtc.rect.x, crtc.rect.y,
                                          crtc.mode, crtc.rotation, const_cast<RROutput*>(crtc.outputs.data()),
                                          int(crtc.outputs.size()));
    int error = m_Connection->syncError();
    if (status != RRSetConfigSuccess || error != 0) {
        KLOG_WARN("the X server refused the output configuration: status {}, X error {}", int(status), error);
        return false;
    }
    return true;
}

Size X11ScreenLayout::screenSize() const {
    Display* d = m_Connection->display();
    int screen = m_Connection->x().XDefaultScreen(d);
    return {m_Connection->x().XDisplayWidth(d, screen), m_Connection->x().XDisplayHeight(d, screen)};
}

// A size above the server's range is refused, one below it is raised to the minimum. If the range
// cannot be had, the size is sent as it is and the server's error decides.
bool X11ScreenLayout::setScreenSize(Size size) {
    Display* d = m_Connection->display();
    const XlibFunctions& x = m_Connection->x();
    int screen = x.XDefaultScreen(d);
    int minW = 0, minH = 0, maxW = 0, maxH = 0;
    if (m_Rr.XRRGetScreenSizeRange(d, m_Connection->root(), &minW, &minH, &maxW, &maxH)) {
        if (size.width > maxW || size.height > maxH) {
            KLOG_WARN("the layout needs a {}x{} screen, the X server allows {}x{}", size.width, size.height, maxW, maxH);
            return false;
        }
        size.width = std::max(size.width, minW);
        size.height = std::max(size.height, minH);
    }
    // The physical size keeps the screen's resolution.
    const Size now = screenSize();
    // Scales the millimetres with the pixels: if 1920 pixels measure 508 mm, 3840 become 1016 mm.
    // Without a known physical size 96 dpi is assumed, which makes 1920 pixels 508 mm.
    auto millimetres = [](int pixels, int nowPixels, int nowMm) {
        return nowMm > 0 && nowPixels > 0 ? int(std::lround(double(pixels) * nowMm / nowPixels))
                                          : int(std::lround(pixels * 25.4 / kFallbackDpi));
    };
    m_Connection->clearError();
    m_Rr.XRRSetScreenSize(d, m_Connection->root(), size.width, size.height,
                          millimetres(size.width, now.width, x.XDisplayWidthMM(d, screen)),
                          millimetres(size.height, now.height, x.XDisplayHeightMM(d, screen)));
    if (int error = m_Connection->syncError(); error != 0) {
        KLOG_WARN("the X server refused the screen size {}x{}: X error {}", size.width, size.height, error);
        return false;
    }
    return true;
}

// Sets shown, the index into crtcs, only when the output exists and its CRTC is active, so callers
// need to test nothing else. Hardware is not probed where the server allows that: callers hold the
// grab, and other clients wait until it ends.
X11ScreenLayout::Layout X11ScreenLayout::layoutFor(const std::string& name) {
    Layout layout;
    layout.res = resources(false);
    if (!layout.res) return layout;
    std::tie(layout.output, layout.info) = findOutput(layout.res.get(), name);
    if (!layout.info || layout.info->crtc == None) return layout;
    layout.crtcs = activeCrtcs(layout.res.get());
    for (size_t i = 0; i < layout.crtcs.size(); ++i)
        if (layout.crtcs[i].id == layout.info->crtc) layout.shown = i;
    return layout;
}

// Takes the larger value for each side on its own and so never shrinks: a 1920x1080 screen and
// rectangles covering 1280x1440 give 1920x1440.
bool X11ScreenLayout::growScreenFor(const std::vector<Rect>& rects) {
    const Size screen = screenSize();
    const Size covering = coveringSize(rects);
    const Size grown{std::max(screen.width, covering.width), std::max(screen.height, covering.height)};
    return grown == screen || setScreenSize(grown);
}

// Changes only the CRTC showing this output; its position and the other CRTCs stay as they are. A
// mode the output already has is preferred to a new one. eModeUnavailable means that neither could
// be had, eModeChangeFailed that the output shows nothing or a later step was refused.
ModeChange X11ScreenLayout::setOutputSize(const std::string& name, Size size) {
    XServerGrab grab(*m_Connection);
    Layout layout = layoutFor(name);
    if (!layout.shown) return eModeChangeFailed;
    Crtc crtc = layout.crtcs[*layout.shown];
    crtc.mode = findMode(layout.res.get(), layout.info.get(), size);
    if (crtc.mode == None) crtc.mode = addMode(layout.output, size);
    if (crtc.mode == None) return eModeUnavailable;
    // The mode keeps its own orientation while the rectangle is what it covers on the screen:
    // 1920x1080 turned by 90 degrees covers 1080x1920.
    crtc.rect.width = sideways(crtc.rotation) ? size.height : size.width;
    crtc.rect.height = sideways(crtc.rotation) ? size.width : size.height;
    // Comes before setCrtc, as the server refuses a CRTC that reaches beyond the screen.
    if (!growScreenFor({crtc.rect})) return eModeChangeFailed;
    return setCrtc(layout.res.get(), crtc) ? eModeChanged : eModeChangeFailed;
}

bool X11ScreenLayout::placeOutput(const std::string& name, Point at) {
    XServerGrab grab(*m_Connection);
    Layout layout = layoutFor(name);
    if (!layout.shown) return false;
    std::vector<Rect> before;
    for (const Crtc& c : layout.crtcs) before.push_back(c.rect);
    // before, after and layout.crtcs share their indexes. Other outputs may get new places too, so
    // the loop below compares every one.
    const std::vector<Rect> after = placeAt(before, *layout.shown, at);

    // Grown first so that every step fits, shrunk to what the outputs cover at the end.
    if (!growScreenFor(after)) return false;
    for (size_t i = 0; i < layout.crtcs.size(); ++i) {
        if (after[i] == before[i]) continue;
        layout.crtcs[i].rect = after[i];
        // A refusal ends the work here; moves already made are not taken back.
        if (!setCrtc(layout.res.get(), layout.crtcs[i])) return false;
    }
    // Shrinking has to wait for the last move, since the server refuses a screen too small for an
    // active CRTC.
    const Size covering = coveringSize(after);
    return covering == screenSize() || setScreenSize(covering);
}

}  // namespace kelo::display
