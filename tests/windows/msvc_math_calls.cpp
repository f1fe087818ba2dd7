// Calls every exported member of KVector3 and KQuaternion the way an MSVC
// client does: compiled by clang for the MSVC target against the public
// header alone (declarations only, dllimport), so each call goes through the
// DLL's import under MSVC's decorated name with MSVC's member convention.
#include "kelo/kelo_math.h"

#include "msvc_math_calls.h"

using KELOVR::KQuaternion;
using KELOVR::KVector3;

namespace {
// Produces labelled rows of results from fixed inputs and leaves the judging to the caller. The
// exported function wraps the caller's array in a Rows, whose add overloads flatten floats,
// vectors and quaternions into four slots plus a count of those in use. Each label is also the key
// under which the test finds its expected values, so the two must change together.
struct Rows {
    MsvcMemberResult* rows;
    int capacity;
    int count = 0;

    void add(const char* call, float a, float b = 0, float c = 0, float d = 0, int n = 1) {
        // A full array drops further rows silently, so the returned count falls short of the calls
        // made and nothing is written past the end.
        if (count == capacity) return;
        rows[count++] = MsvcMemberResult{call, {a, b, c, d}, n};
    }
    void add(const char* call, const KVector3& v) { add(call, v.x, v.y, v.z, 0, 3); }
    void add(const char* call, const KQuaternion& q) { add(call, q.x, q.y, q.z, q.w, 4); }
};
}  // namespace

extern "C" int kelo_msvc_member_results(MsvcMemberResult* out, int capacity) {
    Rows rows{out, capacity};
    const KVector3 a(1, 2, 3);
    const KVector3 b(4, 5, 6);
    rows.add("KVector3()", KVector3());
    rows.add("KVector3(x, y, z)", a);
    rows.add("a + b", a + b);
    rows.add("a - b", a - b);
    rows.add("a - 1.5", a - 1.5f);
    rows.add("a * b", a * b);
    rows.add("a * 2", a * 2.0f);
    rows.add("a / 2", a / 2.0f);
    rows.add("a ^ b", a ^ b);
    KVector3 assigned;
    // Keeps what the assignment returns in a separate object, so a bad return value shows apart
    // from a bad write to the target.
    const KVector3 copy = (assigned = b);
    rows.add("(c = b) returned", copy);
    rows.add("(c = b) c", assigned);
    rows.add("a == a, a == b", float(a == a), float(a == b), 0, 0, 2);
    rows.add("a != b, a != a", float(a != b), float(a != a), 0, 0, 2);
    rows.add("(2, 3, 6).lengthPow2()", KVector3(2, 3, 6).lengthPow2());
    rows.add("(2, 3, 6).length()", KVector3(2, 3, 6).length());
    KVector3 toNormalize(0, 3, 4);
    toNormalize.normalize();
    rows.add("(0, 3, 4).normalize()", toNormalize);
    // Expected as 1, 0, 0: -998 is still in range, 999 itself is not, and NaN counts as invalid.
    KVector3 inRange(1, -998, 3), atLimit(999, 0, 0), notANumber(__builtin_nanf(""), 0, 0);
    rows.add("valid()", float(inRange.valid()), float(atLimit.valid()), float(notANumber.valid()), 0, 3);
    KVector3 missing(1, 2, 3);
    missing.unValidData();
    rows.add("unValidData()", missing);

    rows.add("KQuaternion()", KQuaternion());
    const KQuaternion q(1, 2, 3, 4);
    rows.add("KQuaternion(x, y, z, w)", q);
    KQuaternion target;
    KQuaternion& returned = (target = q);
    rows.add("(t = q) t", target);
    rows.add("(t = q) is t", float(&returned == &target));
    KQuaternion moved;
    // The temporary is an rvalue, so overload resolution prefers a move assignment here, where the
    // named q above cannot bind to one.
    KQuaternion& movedReturned = (moved = KQuaternion(5, 6, 7, 8));
    rows.add("(m = move) m", moved);
    rows.add("(m = move) is m", float(&movedReturned == &moved));
    // Expected as 1, 0: (1, 6, 7, 8) shares only x with q, and that one equal component already
    // makes the operator false.
    rows.add("q != all different, q != one equal", float(q != KQuaternion(5, 6, 7, 8)),
             float(q != KQuaternion(1, 6, 7, 8)), 0, 0, 2);
    rows.add("(0, 0, 3, 4).length()", KQuaternion(0, 0, 3, 4).length());
    KQuaternion toNormalizeQ(0, 0, 3, 4);
    toNormalizeQ.normalize();
    rows.add("(0, 0, 3, 4).normalize()", toNormalizeQ);
    // Expected as (0, 0, -1, 0), that is -k, so the operands multiply in the reverse of the usual
    // i * j = k.
    rows.add("i * j", KQuaternion(1, 0, 0, 0) * KQuaternion(0, 1, 0, 0));
    rows.add("half turn about z * (1, 0, 0)", KQuaternion(0, 0, 1, 0) * KVector3(1, 0, 0));
    rows.add("FromAnixAngle(z, pi)", KQuaternion::FromAnixAngle(KVector3(0, 0, 1), 3.14159265f));
    KQuaternion halfTurn(0, 0, 1, 0);
    rows.add("half turn about z .GetEulerAngle()", halfTurn.GetEulerAngle());
    KQuaternion pole(0.70710678f, 0, 0, 0.70710678f);
    rows.add("pole .GetEulerAngle()", pole.GetEulerAngle());
    KQuaternion identity;
    rows.add("identity .GetEulerAngle(small)", identity.GetEulerAngle(KQuaternion(0.01f, 0.02f, 0.03f, 1)));
    return rows.count;
}
