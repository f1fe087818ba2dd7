/*
 * Recognises version queries among the frames it is given and builds the matching reply. A frame
 * is first classified and its target checked, then counted, then possibly dropped, and only then
 * answered. The counters are part of the behaviour, since they decide which query is dropped and
 * which answers carry zeros.
 */
#include "sim/version_responder.h"

#include "wire/command_frames.h"
#include "wire/frame.h"

namespace kelo::sim {
namespace {
// The length is tested first, so the bytes up to the target byte can be read, here and later in
// answer().
bool isCommand(const uint8_t* f, size_t length, uint8_t subKind) {
    return length > wire::kVersionTargetByte && f[0] == kCommandMark && f[1] == kSettingKind && f[2] == subKind;
}
}  // namespace

VersionResponder::VersionResponder(VersionReplySettings settings, const xxtea::Key& key)
    : m_Settings(settings), m_Key(key) {}

KitVersion VersionResponder::versionFor(uint8_t target) const {
    switch (target) {
        case wire::kTargetHead: return m_Settings.head;
        case wire::kTargetStation: return m_Settings.base;
        case wire::kTargetLeftHand: return m_Settings.left;
        case wire::kTargetRightHand: return m_Settings.right;
        default: return {};
    }
}

KitVersion VersionResponder::reported(const KitVersion& v) const {
    // Compares the answers given before this one: with zeroFirst = 2 the first two carry zeros and
    // the third the real version.
    return m_Counts.answered < m_Settings.zeroFirst ? KitVersion{} : v;
}

std::optional<Frame> VersionResponder::answer(const uint8_t* f, size_t length) {
    if (!f) return std::nullopt;
    const bool firstGen = isCommand(f, length, wire::kFirstGenVersionQuerySubKind) &&
                          f[3] == wire::kFirstGenVersionQueryArgument;
    const bool pro = isCommand(f, length, wire::kProVersionQuerySubKind);
    if (!firstGen && !pro) return std::nullopt;
    const uint8_t target = f[wire::kVersionTargetByte];
    if (pro && !(target == wire::kTargetHead || target == wire::kTargetStation || target == wire::kTargetLeftHand ||
                 target == wire::kTargetRightHand))
        return std::nullopt;

    ++m_Counts.queries;
    // With dropEvery = 3, queries 3, 6 and 9 go unanswered. A dropped query does not use up one of
    // the zeroFirst answers.
    if (m_Settings.dropEvery != 0 && m_Counts.queries % m_Settings.dropEvery == 0) {
        ++m_Counts.dropped;
        return std::nullopt;
    }
    Frame reply;
    if (firstGen) {
        // The triple has no room for c: version 2.1.5 goes out as (0x91, 2, 1).
        auto triple = [&](const KitVersion& v) {
            const KitVersion r = reported(v);
            // An all-zero answer is empty, mark and all.
            return FirstGenTriple{r == KitVersion{} ? uint8_t(0) : kFirstGenVersionMark, r.a, r.b};
        };
        reply = firstGenVersionReplyFrame(
            {triple(m_Settings.head), triple(m_Settings.left), triple(m_Settings.right), triple(m_Settings.base)},
            m_Key);
    } else {
        const KitVersion v = reported(versionFor(target));
        reply = proVersionReplyFrame(target, v.a, v.b, v.c);
    }
    // Counted after the reply is built, because reported() reads the count; all four triples of
    // one reply therefore see the same value.
    ++m_Counts.answered;
    return reply;
}

}  // namespace kelo::sim
