#pragma once
// The tracking records of kelo/kelo_data.h are byte-packed (their layout is
// the interface), yet they hold the exported vector and quaternion classes,
// whose members assume 4-byte alignment: every reference bound to such a
// member, and every constructor or operator called on one, is a misaligned
// access in UBSan's eyes, although the compiler knows the member's true
// alignment and the targets load unaligned floats without a fault. A function
// that reads or writes those members is marked with this, which turns UBSan's
// alignment check off in that function alone; everywhere else it stays on.
// (The records' own implicit members cannot carry an attribute: see
// tests/support/ubsan-ignorelist.txt.)
#if defined(__clang__) || defined(__GNUC__)
#define KELO_PACKED_RECORD_ACCESS __attribute__((no_sanitize("alignment")))
#else
#define KELO_PACKED_RECORD_ACCESS
#endif
