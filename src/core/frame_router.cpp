// Routing of every received block, and the replies and notices it meets.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "wire/device_names.h"
#include "core/kelo_operations.h"
#include "core/kelo_winform.h"
#include "base/logging.h"
#include "wire/crc8.h"
#include "platform/debug_output.h"

namespace kelo {
namespace {
enum FrameKind : uint8_t {
    kSplitFirstHalf = 0xA5,
    kSplitSecondHalf = 0xA6,
    kLeftHandFrame = 0x10,
    kRightHandFrame = 0x11,
    kProFrame = 0x69,
    kBridgeRecord = 0x55,
    kNoticeC1 = 0xC1,
    kNoticeC3 = 0xC3,
    kNoticeC5 = 0xC5,
    kCommandReply = 0xAC,
    kFirstGenVersionReply = 0xAA,
    kDevicesGone = 0xBB,
    kDevicesPresent = 0xCC,
};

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

    if (m_DataMode != eFileRawData) m_Recorder.write({m_FrameBlock, kFrameSize});

    uint8_t* frame = m_FrameBlock;
    switch (frame[0]) {
        case kSplitFirstHalf:
        case kSplitSecondHalf:
            ensureProduct(false);
            m_keloDeviceInfo->DecodeSplitFrame(frame);
            break;
        case kLeftHandFrame:
        case kRightHandFrame:
            ensureProduct(false);
            m_keloDeviceInfo->DecodeHandFrame(frame);
            break;
        case kProFrame:
            ensureProduct(true);
            m_keloDeviceInfo->DevodeData69(frame);
            break;
        case kBridgeRecord:
            m_keloDeviceInfo->DevodeData55(frame, length);
            break;
        case kNoticeC1:
        case kNoticeC3:
        case kNoticeC5:
        case kCommandReply:
            OnCmdReply(frame);
            return;
        case kFirstGenVersionReply:
            // First-generation version replies belong to the version query;
            // without a first-generation product they are ignored.
            break;
        case kDevicesGone:
            m_keloDeviceInfo->ResetConfigs();
            releaseProduct();
            if (auto* listener = m_DeviceEventListener.load()) listener->OnKeloDriverFinished();
            break;
        case kDevicesPresent:
            if (auto* listener = m_DeviceEventListener.load()) listener->OnKeloDriverStarted();
            break;
        default:
            std::printf("Unexpect Data:0x%x\n", unsigned(frame[0]));
            std::fflush(stdout);
            break;
    }
}

void KELO_WinForm::OnCmdReply(const uint8_t* frame) {
    std::memcpy(m_LastCmdReply, frame, sizeof m_LastCmdReply);
    int code = 0;
    switch (frame[0]) {
        case kNoticeC1: code = kNoticeC1Code; break;
        case kNoticeC3: code = kNoticeC3Code; break;
        case kNoticeC5:
            if (!frameIntact(frame)) return;
            code = kNoticeC5Code;
            break;
        case kCommandReply:
            if (frame[1] == 0x55 && frame[2] == 0x00) {
                int type = frame[9];
                bool result = frame[4] == 1;
                KLOG_INFO("setting result(AC 55 00): type: {}, result: {}", devCmdTypeName(type), result);
                {
                    std::lock_guard<std::mutex> lock(m_CmdReplyMutex);
                    m_CmdReplyTime[type] = m_Clock.ticks();
                }
                if (auto* listener = m_DeviceEventListener.load())
                    listener->OnCmdSetResult(type, result, m_LastCmdReply);
                return;
            }
            code = (frame[1] == 0x55 && frame[2] == 0x01) ? kVersionReplyCode : kOtherReplyCode;
            break;
        case kFirstGenVersionReply:
            if (frame[1] == 0x55) code = kCommandEchoCode;
            break;
        default: break;
    }
    if (code == 0) return;
    if (auto* listener = m_DeviceEventListener.load()) listener->OnDevCmd(code, m_LastCmdReply);
}

}  // namespace kelo
