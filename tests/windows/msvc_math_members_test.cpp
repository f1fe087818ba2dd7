// The value types' members that kelodevice.dll exports under MSVC's names,
// called by code compiled for the MSVC target (msvc_math_calls.cpp) through
// the DLL's import table: each call's values, against hand-worked ones. A
// member built with GCC's convention instead would take the result's address
// for `this` and hand back garbage.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "windows/msvc_math_calls.h"

namespace {
// Checks the rows filled by the MSVC-target caller against a table keyed by call label. The test
// fetches all rows at once, compares their number with the table's size, then looks each one up
// and compares it component by component within the entry's tolerance. A new call needs a row
// there and an entry here under the same text.
struct Expected {
    std::vector<float> values;
    // At 0, EXPECT_NEAR passes only equal values; entries with rounded results, such as 0.6 and
    // 0.8, set their own.
    float tolerance = 0;
};

const std::map<std::string, Expected>& expectedValues() {
    // The last entry is in degrees, the two Euler entries before it in radians. For (0.01, 0.02,
    // 0.03, 1) it holds -2x, -2z and 2y times 57.29578, so x gives -0.02 * 57.29578 = -1.1459156.
    static const std::map<std::string, Expected> table = {
        {"KVector3()", {{0, 0, 0}}},
        {"KVector3(x, y, z)", {{1, 2, 3}}},
        {"a + b", {{5, 7, 9}}},
        {"a - b", {{-3, -3, -3}}},
        {"a - 1.5", {{-0.5f, 0.5f, 1.5f}}},
        {"a * b", {{32}}},
        {"a * 2", {{2, 4, 6}}},
        {"a / 2", {{0.5f, 1, 1.5f}}},
        {"a ^ b", {{-3, 6, -3}}},
        {"(c = b) returned", {{4, 5, 6}}},
        {"(c = b) c", {{4, 5, 6}}},
        {"a == a, a == b", {{1, 0}}},
        {"a != b, a != a", {{1, 0}}},
        {"(2, 3, 6).lengthPow2()", {{49}}},
        {"(2, 3, 6).length()", {{7}}},
        {"(0, 3, 4).normalize()", {{0, 0.6f, 0.8f}, 1e-6f}},
        {"valid()", {{1, 0, 0}}},
        {"unValidData()", {{1000, 1000, 1000}}},
        {"KQuaternion()", {{0, 0, 0, 1}}},
        {"KQuaternion(x, y, z, w)", {{1, 2, 3, 4}}},
        {"(t = q) t", {{1, 2, 3, 4}}},
        {"(t = q) is t", {{1}}},
        {"(m = move) m", {{5, 6, 7, 8}}},
        {"(m = move) is m", {{1}}},
        {"q != all different, q != one equal", {{1, 0}}},
        {"(0, 0, 3, 4).length()", {{5}}},
        {"(0, 0, 3, 4).normalize()", {{0, 0, 0.6f, 0.8f}, 1e-6f}},
        {"i * j", {{0, 0, -1, 0}}},
        {"half turn about z * (1, 0, 0)", {{-1, 0, 0}}},
        {"FromAnixAngle(z, pi)", {{0, 0, 1, 0}, 1e-6f}},
        {"half turn about z .GetEulerAngle()", {{0, 0, 3.14159265f}, 1e-6f}},
        {"pole .GetEulerAngle()", {{0, 1.5707963f, 0}, 1e-6f}},
        {"identity .GetEulerAngle(small)", {{-1.1459156f, -3.4377468f, 2.2918312f}, 1e-5f}},
    };
    return table;
}

TEST(MsvcMembers, EveryMemberCalledUnderItsMsvcNameReturnsItsValues) {
    MsvcMemberResult rows[64];
    const int count = kelo_msvc_member_results(rows, 64);
    // Also fails when 64 slots are too few, since rows beyond the capacity are not counted.
    ASSERT_EQ(size_t(count), expectedValues().size()) << "one row per call";
    for (int i = 0; i < count; ++i) {
        SCOPED_TRACE(rows[i].call);
        const auto expected = expectedValues().find(rows[i].call);
        ASSERT_NE(expected, expectedValues().end());
        // Has to stop the test on a mismatch, because the loop below indexes the expected vector
        // by the row's count.
        ASSERT_EQ(size_t(rows[i].count), expected->second.values.size());
        for (int k = 0; k < rows[i].count; ++k)
            EXPECT_NEAR(rows[i].values[k], expected->second.values[size_t(k)], expected->second.tolerance)
                << "component " << k;
    }
}
}  // namespace
