// The frame figures: decoding of a 0x69 frame into the record, the first
// generation's hand frame with its controller filter, and the USB entry of
// the device context with publishing on.
#include <zmq.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

#include <fmt/format.h>

#include "discarding_record_sink.h"
#include "base/client_events.h"
#include "core/kelo_winform.h"
#include "decode/kelo_zeromq.h"
#include "figures.h"
#include "floors/decode_floor.h"
#include "floors/filter_floor.h"
#include "floors/publication_floor.h"
#include "fusion/controller_filter.h"
#include "fusion/step_length.h"
#include "kit_streams.h"
#include "library_setup.h"
#include "support/free_ports.h"
#include "wire/crc8.h"
#include "wire/frame_fields.h"
#include "wire/xxtea.h"

namespace kelo::bench {
namespace {
// Used for every floor::decodeFloor call in both the checks and the timed loops, so the bytes that
// were compared and the bytes that are timed come from the same key.
constexpr floor::CipherKey kKey{};
constexpr size_t kCurrentFrames = 360;  // one second of the kit
constexpr size_t kSequenceByte = 4;
// Both controller filters get this one step length, so a difference between them comes from their
// arithmetic and not from their timing.
constexpr double kDt = fusion::StepLength::kRunningSeconds;

// Members are built in the order they are declared, and each later one takes references to earlier
// ones: tracking needs events and publisher, and decoder needs all the others. Moving decoder or
// tracking up would hand them objects that are not constructed yet.
struct DecoderUnderTest {
    DiscardingRecordSink publisher;
    ClientEvents events;
    OutboundFrames outbound;
    FixedHeadImu imu{initialNetworkImuRecord()};
    TrackingState tracking{platform::SystemClock::instance(), events, publisher};
    KELO_ZeroMQ decoder{{platform::SystemClock::instance(), tracking, events, publisher, publisher, imu, outbound}};
};

// The floor's deciphering and check against the library's, frame by frame.
std::string checkDecodeFloor(const std::vector<Frame>& frames, size_t cipherStart) {
    // Each frame is deciphered twice from the same bytes, by the floor into floorOut and by the
    // library in place on a copy. The comparison covers the whole Frame, so the floor also has to
    // carry over the leading bytes before cipherStart.
    for (const Frame& f : frames) {
        Frame floorOut{}, library = f;
        const bool floorIntact = floor::decodeFloor(f.data(), floorOut.data(), cipherStart, kKey);
        xxtea::decipherFrame(library.data() + cipherStart, xxtea::Key{});
        // Agreement alone is not enough: a frame that both sides call broken also fails, because
        // the timed loops must run the full path on every frame.
        if (floorOut != library || floorIntact != frameIntact(library.data()) || !floorIntact)
            return "the decode floor's bytes differ from the library's";
    }
    return {};
}

// The first generation's sample as the hand frame carries it (ceiling mode off).
struct HandSample {
    int hand;  // 0 left, 1 right
    floor::Vec3 position, accel, gyro;
    bool valid;
};
// Expects a frame that is already deciphered. Positions become metres: a raw 2500 gives 0.25. The
// third axis is read unsigned and then negated, so a raw 40000 gives -4.0, where a signed read
// would give about +2.55. Acceleration and rate stay raw counts, and both filters receive the same
// ones.
HandSample handSample(const uint8_t* f) {
    using frame::i16;
    constexpr float kMetres = 0.0001f;
    return {f[0] == wire::kLeftHandFrame ? 0 : 1,
            {kMetres * float(i16(f, 1)), kMetres * float(i16(f, 3)), -kMetres * float(frame::u16(f, 5))},
            {float(i16(f, 7)), float(i16(f, 9)), float(i16(f, 11))},
            {float(i16(f, 13)), float(i16(f, 15)), float(i16(f, 17))},
            (f[23] & 1) != 0};
}

// Compares by the worst axis, not by distance: differences of 0.1, -0.3 and 0.2 give 0.3.
float largestDifference(const KELOVR::KVector3& a, const floor::Vec3& b) {
    return std::max({std::fabs(a.x - b[0]), std::fabs(a.y - b[1]), std::fabs(a.z - b[2])});
}

// The floor's controller step against the library's filter on the same
// samples, from initialisation to well past the warm-up.
std::string checkControllerFloor(const std::vector<Frame>& frames, std::string& summary) {
    // Both filters carry state from one step to the next, so each is initialised once and then fed
    // the same samples in the same order.
    fusion::ControllerFilter library{};
    fusion::initControllerFilter(library);
    floor::PlainController plain;
    floor::initPlainController(plain);
    ControllerData libraryOut{};
    floor::PlainControllerOutput plainOut;
    // Running maxima over all compared steps, so a single bad step decides the verdict.
    float position = 0.0f, rotation = 0.0f, velocity = 0.0f;
    int compared = 0;
    for (int pass = 0; pass < 3; ++pass)
        for (const Frame& f : frames) {
            Frame plainFrame{};
            // The result is not tested here because handFrameFigure runs checkDecodeFloor on the
            // same frames first and stops if one is not intact.
            floor::decodeFloor(f.data(), plainFrame.data(), 1, kKey);
            const HandSample s = handSample(plainFrame.data());
            // One filter follows one controller; mixing in the left hand's samples would make the
            // position jump between two devices.
            if (s.hand != 1) continue;
            fusion::ControllerSample sample{};
            sample.position = s.position;
            sample.accel = s.accel;
            sample.gyro = s.gyro;
            sample.valid = s.valid ? 1 : 0;
            const bool libraryRan = fusion::controllerStep(library, sample, libraryOut, kDt);
            const bool plainRan = floor::controllerStep(plain, s.position, s.accel, s.gyro, s.valid, plainOut, kDt);
            // Both sides must start giving output on the same step. Until then there is nothing to
            // compare, and the step is left out of the count.
            if (libraryRan != plainRan) return "the floor's controller warm-up differs from the library's";
            if (!libraryRan) continue;
            ++compared;
            position = std::max(position, largestDifference(libraryOut.position, plainOut.position));
            velocity = std::max(velocity, largestDifference(libraryOut.velocity, plainOut.velocity));
            const KELOVR::KQuaternion& q = libraryOut.rotation;
            const auto& r = plainOut.rotation;
            // The components are compared as they stand, without treating q and -q as the same
            // rotation, so the signs must agree too: w of 1 against -1 counts as a difference of
            // 2.
            rotation = std::max(
                {rotation, std::fabs(q.x - r[0]), std::fabs(q.y - r[1]), std::fabs(q.z - r[2]), std::fabs(q.w - r[3])});
        }
    // Built before the verdict, so that the measured differences appear in the failure text as
    // well as in the figure's row.
    summary = fmt::format(
        "controller step against the library's over {} steps: position within {:.1e} m, "
        "rotation within {:.1e}, velocity within {:.1e} m/s",
        compared, position, rotation, velocity);
    // With no step compared the maxima would still be zero and pass every tolerance, hence the
    // test of the count.
    if (compared == 0 || !(position < 1e-3f && rotation < 1e-3f && velocity < 1e-2f))
        return "the floor's controller step differs from the library's: " + summary;
    return {};
}
// The first message a new subscriber of port receives while push(i) publishes record i.
std::vector<uint8_t> firstMessage(zmq::context_t& context, int port, const std::function<void(size_t)>& push) {
    // A PUB socket drops what it sends before a subscriber has joined, so one push could be lost.
    // The loop pushes again until a message gets through: 400 tries with 5 ms pauses, about two
    // seconds before it gives up.
    zmq::socket_t sub(context, zmq::socket_type::sub);
    sub.set(zmq::sockopt::subscribe, "");
    sub.set(zmq::sockopt::linger, 0);
    sub.connect(fmt::format("tcp://127.0.0.1:{}", port));
    zmq::message_t message;
    for (size_t i = 0; i < 400; ++i) {
        push(i);
        // Must not block: the next push comes from this same thread, so a waiting receive could
        // wait for a message nobody sends.
        if (sub.recv(message, zmq::recv_flags::dontwait))
            return {message.data<uint8_t>(), message.data<uint8_t>() + message.size()};
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // An empty result stands for no message; the callers' size and equality tests then fail.
    return {};
}

// The library publishes one 322-byte record and one pulse per frame; the
// floor delivers that record byte for byte to its region and a subscriber,
// with one pulse per publication. record: the library's record.
std::string checkPublication(KELO_WinForm& context, int libraryPort, const std::vector<Frame>& frames,
                             floor::PublicationFloor& publication, zmq::context_t& zmqContext,
                             std::vector<uint8_t>& record) {
    // How many frames this pushes depends on how soon the subscriber joins, so the pulses are
    // counted in a separate run below.
    record = firstMessage(zmqContext, libraryPort,
                          [&](size_t i) { context.onLibUsbNewData(frames[i % frames.size()].data()); });
    PublicationCounter counter;
    const uint32_t before = counter.ok() ? counter.count() : 0;
    for (const Frame& f : frames) context.onLibUsbNewData(f.data());
    // Unsigned subtraction stays right when the counter wraps: from 4294967294 to 1 gives 3. If
    // the counter is not ok, pulses stays 0 and the test below reports it.
    const uint32_t pulses = counter.ok() ? counter.count() - before : 0;
    if (record.size() != floor::PublicationFloor::kRecordBytes || pulses != frames.size())
        return fmt::format("the library published {} bytes and {} pulses for {} frames", record.size(), pulses,
                           frames.size());
    const uint32_t floorBefore = publication.pulses();
    uint32_t published = 0;
    // The same record is pushed every time, so whichever message arrives first must equal it. The
    // pushes are counted because their number is not known beforehand, and the pulses must match
    // that count.
    const std::vector<uint8_t> received = firstMessage(zmqContext, publication.port(), [&](size_t) {
        publication.publish(record.data());
        ++published;
    });
    if (received != record || !std::equal(record.begin(), record.end(), publication.data()) ||
        publication.pulses() - floorBefore != published)
        return "the publication floor does not deliver the library's record";
    return {};
}
}  // namespace

int decodeFigure(const Options& options) {
    const char* id = "decode";
    prepareProcess();
    const std::vector<Frame> frames = currentKitFrames(kCurrentFrames);
    // The second argument is where the ciphered part begins: byte 2 in these frames, byte 1 in the
    // hand frames. Timing starts only after the floor is shown to do the same deciphering.
    if (const std::string fault = checkDecodeFloor(frames, 2); !fault.empty()) return failed(options, id, fault);
    DecoderUnderTest library;
    library.decoder.EnableDataCheck(true);
    Frame block;
    for (const Frame& f : frames) {
        // Decoding runs on a copy, so the kit's frames stay ciphered for the later rounds.
        block = f;
        library.decoder.DevodeData69(block.data());
    }
    // No drops alone would also hold if nothing had been decoded; a battery value other than zero
    // shows that a frame's contents reached the tracking state.
    if (library.tracking.crcDrops() != 0 || library.tracking.GetPublishedData().rightHand.battery == 0)
        return failed(options, id, "the library did not decode the kit's frames");

    Cycle<Frame> input(frames);
    const Batch floorBatch = [&](size_t n) {
        return nsPerItem(n, [&] {
            // Nothing else in this loop uses the flag or the block, so both go through keep;
            // otherwise the compiler could drop the work being timed.
            keep(floor::decodeFloor(input.next().data(), block.data(), 2, kKey));
            keep(block);
        });
    };
    const Batch libraryBatch = [&](size_t n) {
        return nsPerItem(n, [&] {
            // The library's time includes this copy of one frame; the floor writes to a separate
            // output and needs none.
            block = input.next();
            library.decoder.DevodeData69(block.data());
        });
    };
    const Interleaved m = interleave(floorBatch, libraryBatch, {options.pairs, options.batchSeconds});
    emit(options,
         ratioRow(id, "ns", m, 1.3,
                  fmt::format("floor bytes equal to the library's deciphering of {} kit frames", frames.size())));
    return 0;
}

int handFrameFigure(const Options& options) {
    const char* id = "hand";
    prepareProcess();
    const std::vector<Frame> frames = handKitFrames();
    std::string summary;
    // The second check runs only if the first finds no fault, since the controller comparison
    // relies on the floor's deciphering. The same variable then holds whichever fault came up.
    if (std::string fault = checkDecodeFloor(frames, 1);
        !fault.empty() || !(fault = checkControllerFloor(frames, summary)).empty())
        return failed(options, id, fault);
    DecoderUnderTest library;
    library.decoder.SetFrameKey(xxtea::Key{});
    // One filter per hand, indexed by HandSample::hand, so that left and right samples never share
    // state.
    std::array<floor::PlainController, 2> plain;
    for (floor::PlainController& c : plain) floor::initPlainController(c);

    Cycle<Frame> input(frames);
    Frame block;
    floor::PlainControllerOutput out;
    auto floorFrame = [&] {
        if (!floor::decodeFloor(input.next().data(), block.data(), 1, kKey)) return;
        const HandSample s = handSample(block.data());
        floor::controllerStep(plain[size_t(s.hand)], s.position, s.accel, s.gyro, s.valid, out, kDt);
        keep(out);
    };
    auto libraryFrame = [&] {
        block = input.next();
        library.decoder.DecodeHandFrame(block.data());
    };
    // Both past their filters' warm-up.
    for (size_t i = 0; i < 2 * frames.size(); ++i) floorFrame();
    // Two whole passes per side bring the shared cycle back to its first frame, so both sides warm
    // up on the same sequence.
    for (size_t i = 0; i < 2 * frames.size(); ++i) libraryFrame();
    if (library.tracking.crcDrops() != 0 || library.tracking.GetPublishedData().rightHand.position.x == 0.0f)
        return failed(options, id, "the library did not decode the kit's hand frames");
    const Batch floorBatch = [&](size_t n) { return nsPerItem(n, floorFrame); };
    const Batch libraryBatch = [&](size_t n) { return nsPerItem(n, libraryFrame); };
    const Interleaved m = interleave(floorBatch, libraryBatch, {options.pairs, options.batchSeconds});
    emit(options, ratioRow(id, "ns", m, 1.5, "floor deciphering equal to the library's; " + summary));
    return 0;
}

int usbEntryFigure(const Options& options) {
    const char* id = "usb";
    prepareProcess();
    const std::vector<Frame> frames = currentKitFrames(kCurrentFrames);
    if (const std::string fault = checkDecodeFloor(frames, 2); !fault.empty()) return failed(options, id, fault);
    const LibraryPorts ports = freeLibraryPorts();
    std::string reason;
    if (!openLibrary(OpenMode::Usb, ports, reason)) return failed(options, id, reason);
    KELO_WinForm* context = KELO_WinForm::getInstance();
    // Declared before the publication, which uses its handle, so it is destroyed after it; a
    // ZeroMQ context waits at its end for its sockets to be closed.
    zmq::context_t zmqContext;
    const auto publication =
        floor::PublicationFloor::open(scratchFolder(), "floor-record", zmqContext.handle(), kelo::test::freeTcpPort());
    if (!publication) return failed(options, id, "the publication floor's files or socket could not be set up");

    // checkPublication fills this with the library's own record, and the floor's timed loop then
    // publishes the same buffer.
    std::vector<uint8_t> record;
    if (const std::string fault = checkPublication(*context, ports.pub, frames, *publication, zmqContext, record);
        !fault.empty())
        return failed(options, id, fault);

    Cycle<Frame> input(frames);
    Frame block;
    const Batch floorBatch = [&](size_t n) {
        return nsPerItem(n, [&] {
            if (!floor::decodeFloor(input.next().data(), block.data(), 2, kKey)) return;
            // Only this byte follows the input: a sequence byte of 17 makes record[0] 17, and the
            // rest stays as captured. The floor thus pays for deciphering and delivery, not for
            // building a record.
            record[0] = block[kSequenceByte];
            publication->publish(record.data());
        });
    };
    const Batch libraryBatch = [&](size_t n) {
        // The frame goes in straight from the kit without a copy, so the time is that of the entry
        // call itself.
        return nsPerItem(n, [&] { context->onLibUsbNewData(input.next().data()); });
    };
    const Interleaved m = interleave(floorBatch, libraryBatch, {options.pairs, options.batchSeconds});
    emit(options, ratioRow(id, "ns", m, 1.5,
                           "floor deciphering equal to the library's; the library's 322-byte record delivered byte "
                           "for byte by the floor to its region and a subscriber; one pulse per frame on both"));
    return 0;
}

}  // namespace kelo::bench
