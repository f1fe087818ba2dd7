/*
 * Runs a chain of version queries in which a reply leads to the next query until the product's
 * cache is complete. A client's call reads the cache and may start the process; queryDeviceInfo
 * claims a query from the shared state and hands the sending to a thread, so neither a client nor
 * a dispatch waits for the gate or the send. A reply is counted, stored in the product, and then
 * either leads to another claim or finishes the process and publishes the update mask. The
 * watchdog makes the same claim when a reply stays away.
 */
#include "core/version_query.h"

#include "base/console_output.h"
#include "base/logging.h"
#include "core/kelo_vx1_operation.h"
#include "core/version_target.h"
#include "kelo/kelo_types.h"
#include "platform/memory_shared.h"
#include "wire/command_frames.h"
#include "wire/device_names.h"
#include "wire/frame.h"
#include "wire/frame_fields.h"

namespace kelo {
namespace {
// Kept from the devices' query cycle: a current-protocol query thread waits
// this long after sending before it ends.
constexpr int64_t kAfterProQueryMs = 10;

int slotOfDevice(int device) {
    switch (device) {
        case eHmd:
        case eVx1HeadAir: return kHeadSlot;
        case eLeftController: return kLeftSlot;
        case eRightController: return kRightSlot;
        case eBaseStation: return kBaseStationSlot;
        default: return -1;
    }
}
}  // namespace

VersionQuery::VersionQuery(VersionQueryLinks links) : m_Links(std::move(links)) {}

void VersionQuery::getDevVersion(int device, uint16_t* a, uint16_t* b, uint16_t* c) {
    std::shared_ptr<IKeloOperation> operation = m_Links.product.product();
    if (!operation) {
        KLOG_INFO("m_LibUsbHardWare not exist");
        return;
    }
    const int slot = slotOfDevice(device);
    // With a device that has no slot, or a null pointer among the three, nothing is written, yet
    // the call goes on and may still start a query process.
    if (slot >= 0 && a && b && c) {
        const DevSoftVertion v = operation->GetVersionCache()[size_t(slot)];
        *a = v.first;
        *b = v.second;
        *c = v.third;
    }
    KLOG_INFO("get current version cache {}: {}.{}.{}", deviceTypeDetailName(device), a ? *a : 0, b ? *b : 0,
              c ? *c : 0);
    if (m_VersionQuery.running()) {
        KLOG_INFO("m_GettingDevVersion is true");
        return;
    }
    if (operation->IsAllVersionValid()) return;
    // Two clients asking at once start one process.
    if (!m_VersionQuery.start()) {
        KLOG_INFO("m_GettingDevVersion is true");
        return;
    }
    KLOG_INFO("API Start To Get Device Version");
    // The caller already has its values: replies fill the cache later, so a version still unknown
    // has to be asked for again.
    queryDeviceInfo();
}

void VersionQuery::queryDeviceInfo() {
    std::shared_ptr<IKeloOperation> operation = m_Links.product.product();
    const VersionQueryState::Claim claim = m_VersionQuery.claim(operation != nullptr, m_Links.clock.ticks());
    if (!claim.granted) {
        // After 20 granted queries the next claim raises the count to 21 and is refused, so the
        // warning shows 21; the process has ended by then.
        if (m_QueryRefused.admit(m_Links.clock.steadyMs())) {
            KLOG_WARN("m_GettingDevVersion: {}, m_LibUsbHardWare: {}, m_GetVersionCount: {}", claim.wasRunning,
                      operation != nullptr, claim.count);
        }
        return;
    }
    if (operation->IsAllVersionValid()) return;
    if (!m_QueryThreads.start([this] { runVersionQuery(); })) {
        // The watchdog asks again once the query counts as lost.
        KLOG_WARN("version query {} not started: no thread", claim.number);
    }
}

void VersionQuery::runVersionQuery() {
    // Keeps the queries of every process of the user 60 ms apart.
    if (m_Links.gate) m_Links.gate->PassCommandGate();
    // Held for the whole query: a product dropped meanwhile lives until it ends.
    std::shared_ptr<IKeloOperation> operation = m_Links.product.product();
    // Checked after the gate, since the process may have finished while this thread waited there.
    if (!operation || !m_VersionQuery.running()) return;
    switch (operation->GetProductType()) {
        case eKeloVx1: {
            CommandFrame frame = firstGenVersionQueryFrame();
            KLOG_INFO("Query eKeloVx1 version ");
            // The claim's stamp dates from before the gate; stamping again gives the reply its
            // full 501 ms from the send.
            m_VersionQuery.stamp(m_Links.clock.ticks());
            m_Links.commands.SendDataToDev(frame.data());
            break;
        }
        case eKeloVx1Pro: {
            if (m_Links.state.GetHeadType() == eUnKnownHeadType) {
                // No frame goes out, but the claim has used one of the 20 queries, so a head type
                // that stays unknown ends the process.
                KLOG_WARN("vx1Pro,but m_keloDeviceInfo->m_Vx1proType == EVX1ProHeadType::eUnKnownHeadType");
                // Counted from now: the watchdog asks again after the time-out.
                m_VersionQuery.stamp(m_Links.clock.ticks());
                return;
            }
            CommandFrame frame = proVersionQueryFrame();
            operation->FillGetVersionBuff(frame.data());
            KLOG_INFO("Query eKeloVx1Pro for: {}", versionTargetName(frame[wire::kVersionTargetByte]));
            m_VersionQuery.stamp(m_Links.clock.ticks());
            m_Links.commands.SendDataToDev(frame.data());
            m_Links.clock.sleepFor(kAfterProQueryMs);
            break;
        }
        default: break;
    }
}

void VersionQuery::OnFirstGenVersionReply(uint8_t* frame, IReplyHandler& replies) {
    std::shared_ptr<IKeloOperation> operation = m_Links.product.product();
    if (!operation || operation->GetProductType() != eKeloVx1) return;
    // Counted before the contents are looked at: a frame that matches nothing below still closes
    // the open query and can lead to the next one.
    m_VersionQuery.replyTaken();
    xxtea::decipherFrame(frame + wire::kFirstGenReplyCipherStart, m_Links.frameKey.get());

    const uint8_t* reply = frame;
    if (reply[0] == wire::kFirstGenReply && reply[wire::kReplyClassByte] == wire::kReplyClass) {
        const bool answer = reply[wire::kReplySubKindByte] == wire::kFirstGenReplySubKind;
        const bool versions = reply[wire::kFirstGenReplyFlagByte] == wire::kFirstGenReplyHasVersions;
        // Without the version flag nothing is passed on; with it the product takes the frame,
        // after the reply handler if the sub-kind is an answer.
        if (!answer || versions) {
            if (answer) replies.handleReply(reply);
            if (versions) operation->OnVersionPack(reply);
        }
    }
    if (!operation->IsAllVersionValid()) {
        queryDeviceInfo();
        return;
    }
    m_VersionQuery.finish();
    const uint32_t mask = operation->GetNeedUpdateMask();
    m_Links.events.deviceInfo(mask, firstGenCompatible(operation->GetVersionCache(), mask));
    SendNeedUpdateMask(mask);
}

// From OnCmdReply (the notice follows there).
void VersionQuery::OnProVersionReply(const uint8_t* frame) {
    const int target = frame[wire::kVersionTargetByte];
    KLOG_INFO("Query Result for: {}", versionTargetName(target));
    // Tests whether there is a slot, not its value. An unknown target leaves before replyTaken, so
    // the open query can still time out.
    if (!slotOfTarget(target)) return;
    std::shared_ptr<IKeloOperation> operation = m_Links.product.product();
    if (!operation) {
        KLOG_WARN("m_LibUsbHardWare is empty!");
        return;
    }
    if (operation->GetProductType() != eKeloVx1Pro) return;
    m_VersionQuery.replyTaken();
    operation->OnVersionPack(frame);
    if (!operation->IsAllVersionValid()) {
        queryDeviceInfo();
        return;
    }
    m_VersionQuery.finish();
    const uint32_t mask = operation->GetNeedUpdateMask();
    consolePrintf("VX1ProDevNeedUpdate:0x%X", mask);
    SendNeedUpdateMask(mask);
}

void VersionQuery::versionQueryWatchdog() {
    if (!m_VersionQuery.running()) return;
    std::shared_ptr<IKeloOperation> operation = m_Links.product.product();
    // This comes before takeOverdue because that call marks the query as answered: leaving after
    // it would lose the repeat.
    if (!operation || operation->IsAllVersionValid()) return;
    if (m_VersionQuery.takeOverdue(m_Links.clock.ticks())) queryDeviceInfo();
}

// The publishing side builds the 201 message: one place for its layout.
void VersionQuery::SendNeedUpdateMask(uint32_t mask) { m_Links.zmq.SendNeedUpdateMask(mask); }

}  // namespace kelo
