#pragma once
// The screen layout through XRandR 1.2 or later: outputs, their EDID and
// modes, CRTCs for mode changes and positions.
#include <memory>
#include <optional>
#include <string>

#include "display/display_backend.h"
#include "display/x11/x11_connection.h"

namespace kelo::display {

// An XRandR reply, freed with the library's own function.
template <typename T>
struct FreeWith {
    void (*free)(T*) = nullptr;
    void operator()(T* p) const {
        if (p) free(p);
    }
};

class X11ScreenLayout final : public IScreenLayout {
public:
    // Null, with why, when libXrandr is missing or the server lacks RandR 1.2.
    static std::unique_ptr<X11ScreenLayout> open(std::unique_ptr<XConnection> connection, std::string& why);

    std::vector<OutputInfo> connectedOutputs() override;
    ModeChange setOutputSize(const std::string& output, Size size) override;
    bool placeOutput(const std::string& output, Point at) override;

private:
    X11ScreenLayout(std::unique_ptr<XConnection> connection, bool currentResources);

    template <typename T>
    using Owned = std::unique_ptr<T, FreeWith<T>>;

    struct Crtc {
        RRCrtc id = None;
        Rect rect;
        RRMode mode = None;
        Rotation rotation = RR_Rotate_0;
        std::vector<RROutput> outputs;
    };
    // The CRTCs that show something, and which of them shows the output.
    struct Layout {
        Owned<XRRScreenResources> res;
        RROutput output = None;
        Owned<XRROutputInfo> info;
        std::vector<Crtc> crtcs;
        std::optional<size_t> shown;  // none: the output shows nothing (or does not exist)
    };

    // probe: ask the hardware which monitors are attached (slower); else
    // the layout as the server knows it.
    Owned<XRRScreenResources> resources(bool probe);
    Owned<XRROutputInfo> outputInfo(XRRScreenResources* res, RROutput output);
    Owned<XRRCrtcInfo> crtcInfo(XRRScreenResources* res, RRCrtc crtc);
    // The output of that name with its info; a null info when there is none.
    std::pair<RROutput, Owned<XRROutputInfo>> findOutput(XRRScreenResources* res, const std::string& name);
    std::vector<Crtc> activeCrtcs(XRRScreenResources* res);
    std::string monitorId(RROutput output);
    RRMode findMode(XRRScreenResources* res, XRROutputInfo* info, Size size);
    RRMode addMode(RROutput output, Size size);
    bool setCrtc(XRRScreenResources* res, const Crtc& crtc);
    Layout layoutFor(const std::string& output);
    Size screenSize() const;
    bool setScreenSize(Size size);
    // Grows the screen (never shrinks it) to cover the rectangles.
    bool growScreenFor(const std::vector<Rect>& rects);

    std::unique_ptr<XConnection> m_Connection;
    const XrandrFunctions& m_Rr;
    // RandR 1.3: the layout as the server knows it can be read without probing.
    const bool m_CurrentResources;
};

}  // namespace kelo::display
