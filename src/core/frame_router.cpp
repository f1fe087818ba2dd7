// Routing of every received block, and the replies and notices it meets.
#include <algorithm>
#include <cstring>

#include "base/console_output.h"
#include "base/logging.h"
#include "core/kelo_vx1_operation.h"
#include "core/kelo_vx1_pro_operation.h"
#include "core/kelo_winform.h"
#include "platform/debug_output.h"
#include "wire/crc8.h"
#include "wire/device_names.h"
#include "wire/frame.h"

namespace kelo {
namespace {
// Notice codes handed to OnDevCmd.
enum NoticeCode { kNoticeC1Code = 1, kNoticeC3Code = 2, kNoticeC5Code = 3, kOtherReplyCode = 4,
                  kCommandEchoCode = 5, kVersionReplyCode = 7 };
}  // namespace

void KELO_WinForm::ensureProduct(bool pro) {
    std::lock_guard<std::mutex> lock(m_ProductMutex);
    if (m_LibUsbHardWare) return;
    if (pro) {
        platform::debugOutput("KeloDevice::DisPatchData Create KeloVx1ProOperation");
        m_LibUsbHardWare = std::make_shared<KeloVx1ProOperation>();
    } else {
        m_LibUsbHardWare = std::make_shared<KeloVx1Operation>();
    }
}

void KELO_WinForm::DisPatchData(const uint8_t* block, size_t length) {
    if (!block || length == 0) return;
    std::lock_guard<std::recursive_mutex> lock(m_DispatchMutex);
    // Only what the transport handed over is read; the rest of the block is
    // cleared so that no earlier frame's bytes are decoded as this one's.
    length = std::min(length, sizeof m_FrameBlock);
    std::memcpy(m_FrameBlock, block, length);
    std::memset(m_FrameBlock + length, 0, sizeof m_FrameBlock - length);

    if (GetDataMode() != eFileRawData) m_Recorder.write({m_FrameBlock, kFrameSize});

    uint8_t* frame = m_FrameBlock;
    switch (frame[0]) {
        case wire::kSplitFirstHalf:
        case wire::kSplitSecondHalf:
            ensureProduct(false);
            m_keloDeviceInfo->DecodeSplitFrame(frame);
            break;
        case wire::kLeftHandFrame:
        case wire::kRightHandFrame:
            ensureProduct(false);
            m_keloDeviceInfo->DecodeHandFrame(frame);
            break;
        case wire::kCurrentFrame:
            ensureProduct(true);
            m_keloDeviceInfo->DevodeData69(frame);
            break;
        case wire::kBridgeRecord:
            m_keloDeviceInfo->DevodeData55(frame, length);
            break;
        case wire::kNoticeC1:
        case wire::kNoticeC3:
        case wire::kNoticeC5:
        case wire::kCommandReply:
            OnCmdReply(frame);
            return;
        case wire::kFirstGenReply:
            OnFirstGenVersionReply(frame);
            break;
        case wire::kDevicesGone:
            m_keloDeviceInfo->ResetConfigs();
            releaseProduct();
            m_Events.driverFinished();
            break;
        case wire::kDevicesPresent:
            m_Events.driverStarted();
            break;
        default:
            if (m_UnexpectedData.admit(m_Clock.steadyMs())) {
                consolePrintf("Unexpect Data:0x%x\n", unsigned(frame[0]));
            }
            break;
    }
    // Commands a decoder raised go out once its frame is done.
    m_Outbound.drain([this](uint8_t* command) { SendDataToDev(command); });
    versionQueryWatchdog();
}

void KELO_WinForm::OnCmdReply(const uint8_t* frame) {
    std::memcpy(m_LastCmdReply, frame, sizeof m_LastCmdReply);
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
                {
                    std::lock_guard<std::mutex> lock(m_CmdReplyMutex);
                    m_CmdReplyTime[type] = m_Clock.ticks();
                }
                m_Events.cmdSetResult(type, result, m_LastCmdReply);
                return;
            }
            if (replyClass && frame[wire::kReplySubKindByte] == wire::kVersionReplySubKind) {
                OnProVersionReply(frame);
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
    m_Events.devCmd(code, m_LastCmdReply);
}

}  // namespace kelo
