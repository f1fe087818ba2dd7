/*
 * Subscribes to the published records and shows the newest one at a fixed pace. Each turn of the
 * loop sleeps in poll until a message arrives or the next show is due, then empties the socket,
 * keeping a count and the last record. When a show is due, that record is converted to the
 * tracking layout and handed to the view with the stream's status. Receiving and showing are thus
 * separate: records between two shows are counted but not drawn.
 */
#include "zmq_monitor.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include <zmq.hpp>

#include "live_view.h"
#include "platform/port_manager.h"
#include "publish/zmq_kelo_data.h"
#include "session.h"
#include "stream_status.h"
#include "wire/battery.h"
#include "base/packed_record_access.h"

namespace kelodev {
namespace {
using Clock = StreamStatus::Clock;

KELOVR::KVector3 vec(const kelo::ZmqVector3& v) { return {v.x, v.y, v.z}; }
KELOVR::KQuaternion quat(const kelo::ZmqQuaternion& q) { return {q.x, q.y, q.z, q.w}; }

// The tracking record as far as the published one carries it.
KELO_PACKED_RECORD_ACCESS KeloData fromPublished(const kelo::ZmqKeloData& r) {
    // Zeroed first, so whatever the published record does not carry reads as zero.
    KeloData d{};
    d.head.position = vec(r.headPosition);
    d.head.rotation = quat(r.headRotation);
    d.head.velocity = vec(r.headVelocity);
    d.head.angularVelocity = vec(r.headAngularVelocity);
    d.head.statusFlag = r.headStatus;
    d.head.originPosition = vec(r.headOrigin);
    d.leftHand.position = vec(r.leftPosition);
    d.leftHand.rotation = quat(r.leftRotation);
    d.leftHand.velocity = vec(r.leftVelocity);
    d.leftHand.angularVelocity = vec(r.leftAngularVelocity);
    d.leftHand.statusFlag = r.leftStatus;
    d.leftHand.battery = r.leftBattery;
    d.leftHand.buttons = r.leftButtons;
    d.leftHand.touched = r.leftTouched;
    d.leftHand.touchpadX = r.leftTouchpad[0];
    d.leftHand.touchpadY = r.leftTouchpad[1];
    d.leftHand.sequence = r.leftSequence;
    d.leftHand.auxValue = r.leftAux;
    d.rightHand.position = vec(r.rightPosition);
    d.rightHand.rotation = quat(r.rightRotation);
    d.rightHand.velocity = vec(r.rightVelocity);
    d.rightHand.angularVelocity = vec(r.rightAngularVelocity);
    d.rightHand.statusFlag = r.rightStatus;
    d.rightHand.battery = r.rightBattery;
    d.rightHand.buttons = r.rightButtons;
    d.rightHand.touched = r.rightTouched;
    d.rightHand.touchpadX = r.rightTouchpad[0];
    d.rightHand.touchpadY = r.rightTouchpad[1];
    d.rightHand.sequence = r.rightSequence;
    d.rightHand.auxValue = r.rightAux;
    d.baseStation.battery = r.baseBattery;
    return d;
}
}  // namespace

uint64_t runZmqMonitor(const ZmqMonitorOptions& options) {
    const std::string endpoint = zmqEndpoint(options.target, kelo::kZmqPubPortKey);
    installInterruptHandler();
    zmq::context_t context;
    zmq::socket_t sub(context, zmq::socket_type::sub);
    sub.set(zmq::sockopt::linger, 0);
    // A SUB socket delivers nothing until it has a subscription.
    sub.set(zmq::sockopt::subscribe, "");
    sub.connect(endpoint);

    LiveView view(stdout, options.format);
    const bool json = options.format == ViewFormat::Json;
    // Ten shows a second on a terminal or as JSON, otherwise one a second.
    const auto period = std::chrono::duration<double>(view.isTerminal() || json ? 0.1 : 1.0);
    const auto start = Clock::now();
    StreamStatus stream;
    uint64_t records = 0, foreign = 0;
    // Gives the view a defined record to show before the first message arrives.
    kelo::ZmqKeloData last = kelo::initialZmqKeloData();
    auto nextShow = start;
    while (!interrupted()) {
        zmq::pollitem_t item{sub.handle(), 0, ZMQ_POLLIN, 0};
        const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(nextShow - Clock::now());
        // Clamped because an overdue show makes the wait negative, and a poll timeout of -1 would
        // block without limit.
        zmq::poll(&item, 1, std::chrono::milliseconds(std::max<int64_t>(0, wait.count())));
        for (zmq::message_t m; sub.recv(m, zmq::recv_flags::dontwait);) {
            // The exact size is the only check on a message; it must precede the copy, which
            // always reads sizeof last bytes.
            if (m.size() != sizeof last) {
                ++foreign;
                continue;
            }
            std::memcpy(&last, m.data(), sizeof last);
            ++records;
        }
        const auto now = Clock::now();
        if (now < nextShow) continue;
        // Counted from now, not from the missed time, so a delay causes no burst: due at 1.0 s but
        // reached at 1.25 s, the next show is at 1.35 s with a 0.1 s period.
        nextShow = now + std::chrono::duration_cast<Clock::duration>(period);
        stream.update(records, now);
        ViewStatus status = streamViewStatus("zmq " + endpoint, stream, now);
        if (records == 0)
            status.link = "zmq: nothing received yet: is a library publishing there? (kelodev replay FILE --publish)";
        // The published record carries levels; the status shows numbers, as GetBatteryNumber gives them.
        status.batteryLeft = kelo::wire::batteryNumber(last.leftBattery);
        status.batteryRight = kelo::wire::batteryNumber(last.rightBattery);
        status.batteryBase = kelo::wire::batteryNumber(last.baseBattery);
        view.show(fromPublished(last), status);
        // Tested only after a show, so a run can exceed the limit: with a 1 s period, 0.5 seconds
        // ends at the show near 1 s.
        if (options.seconds > 0 && std::chrono::duration<double>(now - start).count() >= options.seconds) break;
    }
    view.finish();
    // With --json every line of standard output is JSON: the summary goes beside it.
    std::FILE* summary = json ? stderr : stdout;
    std::fprintf(summary, "received %llu records from %s", static_cast<unsigned long long>(records), endpoint.c_str());
    if (foreign > 0)
        std::fprintf(summary, " (%llu messages of another size ignored)", static_cast<unsigned long long>(foreign));
    std::fprintf(summary, "\n");
    return records;
}

}  // namespace kelodev
