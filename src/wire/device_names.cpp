/*
 * Maps enumeration values to fixed log words. Dense enumerations index an array after a range
 * check, and the sparse command type is searched in a list of pairs. The returned views point at
 * string literals, so they stay valid for the whole run and callers need not copy them.
 */
#include "wire/device_names.h"

#include <array>
#include <utility>

namespace kelo {

std::string_view dataModeName(int mode) {
    static constexpr std::array<std::string_view, 3> kNames{"eUSBData", "eNetWorkData", "eFileRawData"};
    // The sign is tested before the cast, since a negative mode would turn into a huge index.
    return mode >= 0 && mode < int(kNames.size()) ? kNames[size_t(mode)] : std::string_view{};
}

std::string_view deviceTypeDetailName(int type) {
    static constexpr std::array<std::string_view, 6> kNames{"eUnknown",        "eHmd",         "eLeftController",
                                                            "eRightController", "eBaseStation", "eVx1HeadAir"};
    // The values start at -1, so the index is shifted by one: -1 reads entry 0, eUnknown, and 4
    // reads entry 5, eVx1HeadAir. A new name needs the upper bound raised as well.
    return type >= -1 && type <= 4 ? kNames[size_t(type + 1)] : std::string_view{};
}

std::string_view devCmdTypeName(int type) {
    // The values have gaps, such as 9 to 18, so each name carries its number and the order of
    // entries does not matter.
    static constexpr std::pair<int, std::string_view> kNames[] = {
        {1, "eDevToBoot"},          {2, "eDevRestart"},         {3, "eDevAsLeftHand"},
        {4, "eDevAsRightHand"},     {5, "eDevUsing25G"},        {6, "eDevUsing24G"},
        {7, "eDevSetAddrChannel"},  {8, "eDevSetIMUStd"},       {9, "eDevSetSN"},
        {18, "eBaseBattery"},       {19, "eBaseUsingPose"},     {43, "eHeadCloseBase"},
        {44, "eHeadTrigerHapit"},   {57, "eHandSetBtnNotClose"}, {58, "eHandSetAllNotClose"},
        {59, "eHandSetNormalClose"}, {60, "eHandSetNotClose"},   {61, "eHandSetStdClose"},
    };
    for (const auto& [value, name] : kNames)
        if (value == type) return name;
    return {};
}

std::string_view callBackTypeName(int type) {
    // Position is the value here, 0 to 11; inserting a name in the middle would rename all later
    // ones.
    static constexpr std::array<std::string_view, 12> kNames{
        "eOnButtonPressed",  "eOnButtonRelease", "eOnButtonDoubleClicked",    "eOnKeloDriverStarted",
        "eOnKeloDriverFinished", "eOnNewData",   "eOnDeviceInfo",             "eOnClientCommand",
        "eOnNewDataZmQ",     "eOnButtonDoubleClickedZmQ", "eOnDevCmd",        "eOnCmdSetResult"};
    return type >= 0 && type < int(kNames.size()) ? kNames[size_t(type)] : std::string_view{};
}

std::string_view handRoleName(int role) {
    if (role == 0) return "LeftHand";
    if (role == 1) return "RightHand";
    return {};
}

}  // namespace kelo
