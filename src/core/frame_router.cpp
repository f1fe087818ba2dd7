#include "core/frame_router.h"

#include <cstring>

#include "base/console_output.h"
#include "base/logging.h"
#include "kelo/kelo_types.h"
#include "wire/crc8.h"
#include "wire/device_names.h"

namespace kelo {
namespace {
// Notice codes handed to OnDevCmd.
enum NoticeCode { kNoticeC1Code = 1, kNoticeC3Code = 2, kNoticeC5Code = 3, kOtherReplyCode = 4,
                  kCommandEchoCode = 5, kVersionReplyCode = 7 };

// The event outlet takes frames as the client interface hands them over; it
// copies them before the client sees them.
unsigned char* eventFrame(const uint8_t* frame) { return const_cast<unsigned char*>(frame); }
}  // namespace

void FrameRouter::DisPatchData(const uint8_t* block, size_t length) {
    if (!block || length == 0) return;
    betweenFrames([&] { route(block, length); });
}

void FrameRouter::routeAt(const uint8_t* block, size_t length, int64_t steadyMs) {
    m_Links.state.stampFrame(steadyMs);
    route(block, length);
    m_Links.state.dropFrameStamp();
}

void FrameRouter::route(const uint8_t* block, size_t length) {
    // Only what the transport handed over is read; the rest of the frame is
    // cleared so that no earlier frame's bytes are decoded as this one's.
    // A whole frame, as nearly every block is, is a copy of fixed size.
    if (length >= sizeof m_FrameInDispatch) {
        std::memcpy(m_FrameInDispatch, block, sizeof m_FrameInDispatch);
    } else {
        std::memcpy(m_FrameInDispatch, block, length);
        std::memset(m_FrameInDispatch + length, 0, sizeof m_FrameInDispatch - length);
    }

    if (m_Links.modes.mode() != eFileRawData) m_Links.recorder.write({m_FrameInDispatch, kFrameSize});

    uint8_t* frame = m_FrameInDispatch;
    switch (frame[0]) {
        case wire::kSplitFirstHalf:
        case wire::kSplitSecondHalf:
            m_Links.product.ensureProduct(false);
            m_Links.decoder.DecodeSplitFrame(frame);
            break;
        case wire::kLeftHandFrame:
        case wire::kRightHandFrame:
            m_Links.product.ensureProduct(false);
            m_Links.decoder.DecodeHandFrame(frame);
            break;
        case wire::kCurrentFrame:
            m_Links.product.ensureProduct(true);
            m_Links.decoder.DevodeData69(frame);
            break;
        case wire::kBridgeRecord:
            // Longer than a frame, read as it is: its decoder only reads it.
            m_Links.decoder.DevodeData55(block, length);
            break;
        case wire::kNoticeC1:
        case wire::kNoticeC3:
        case wire::kNoticeC5:
        case wire::kCommandReply:
            handleReply(frame);
            return;
        case wire::kFirstGenReply:
            m_Links.versions.OnFirstGenVersionReply(frame, *this);
            break;
        case wire::kDevicesGone:
            m_Links.decoder.ResetConfigs();
            m_Links.product.releaseProduct();
            m_Links.events.driverFinished();
            break;
        case wire::kDevicesPresent:
            m_Links.events.driverStarted();
            break;
        default:
            if (m_UnexpectedData.admit(m_Links.clock.steadyMs())) {
                consolePrintf("Unexpect Data:0x%x\n", unsigned(frame[0]));
            }
            break;
    }
    // Commands a decoder raised go out once its frame is done.
    m_Links.outbound.drain([this](uint8_t* command) { m_Links.commands.SendDataToDev(command); });
    m_Links.versions.versionQueryWatchdog();
}

void FrameRouter::handleReply(const uint8_t* frame) {
    const bool replyClass = frame[wire::kReplyClassByte] == wire::kReplyClass;
    int code = 0;
    switch (frame[0]) {
        case wire::kNoticeC1: code = kNoticeC1Code; break;
        case wire::kNoticeC3: code = kNoticeC3Code; break;
        case wire::kNoticeC5:
            if (!frameIntact(frame)) return;
            code = kNoticeC5Code;
            break;
        case wire::kCommandReply:
            if (replyClass && frame[wire::kReplySubKindByte] == wire::kSettingResultSubKind) {
                int type = frame[wire::kSettingTypeByte];
                bool result = frame[wire::kSettingResultByte] == 1;
                KLOG_INFO("setting result(AC 55 00): type: {}, result: {}", devCmdTypeName(type), result);
                m_Links.commands.settingConfirmed(type);
                m_Links.events.cmdSetResult(type, result, eventFrame(frame));
                return;
            }
            if (replyClass && frame[wire::kReplySubKindByte] == wire::kVersionReplySubKind) {
                m_Links.versions.OnProVersionReply(frame);
                code = kVersionReplyCode;
            } else {
                code = kOtherReplyCode;
            }
            break;
        case wire::kFirstGenReply:
            if (replyClass) code = kCommandEchoCode;
            break;
        default: break;
    }
    if (code == 0) return;
    m_Links.events.devCmd(code, eventFrame(frame));
}

}  // namespace kelo
