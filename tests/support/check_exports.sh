#!/usr/bin/env bash
# The shared library exports the C entry points and the math types' members,
# nothing of its internals (no kelo:: namespace, no bundled dependencies).
set -eu
lib=$1
symbols=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWV]$/ {print $3}')
status=0
for name in CreatKeloContext OpenKeloDevice OpenKeloDeviceNoZMQ CloseKeloDevice GetKeloError \
    EnableUsbDataMode EnableUDPDateMode EnalebFileDataMode GetDataMode StartRecRawData StopRecRawData \
    EnableZMQData DisableZMQData RegisterCallBack UnRegisterCallBacks SetCellingMode SetHmdTrackingCenter \
    SetHeadOriginPosition setPermitHttp SetEnableKeloDebug SetConfig_Bool SetConfig_Int SetConfig_Double \
    SetConfig_String EnableDataCheck GetData GetBatteryNumber GetConnectedType GetConnectedProductsType \
    GetDevVersion GetRunDbgData GetTurnAroundCount GetCalibrationCount DevSendComand OpenTouchPadData \
    SetDeviceTypeDetail SetCommunicationType triggerHapticPulse triggerHapticPulseM1 KeloGetVersion KeloGetLinkCounters \
    init_Kelo_sins WHO_AM_I Kelo_sins IsHuaweiDisplayExist CheckAndResetHwSolution MoveHWMonitor CreateVRwnd \
    SetHeadSetWndTopMost CheckAndClickCompositor StartFixTopWndAlpha StopFixTopWndAlpha SetNvidiaVSynv bAdapterHasOutPut; do
  if ! grep -qx "$name" <<<"$symbols"; then echo "missing export: $name"; status=1; fi
done
for member in 'KELOVR::KVector3::length() const' 'KELOVR::KQuaternion::GetEulerAngle()' \
    'KELOVR::KQuaternion::FromAnixAngle(KELOVR::KVector3, float)' 'KELOVR::KVector3::normalize()'; do
  if ! nm -DC --defined-only "$lib" | grep -qF "$member"; then echo "missing member export: $member"; status=1; fi
done
unexpected=$(grep -v -E '^(_ZN6KELOVR|_ZNK6KELOVR|_init$|_fini$)' <<<"$symbols" | grep -v -x -F "$(cat <<'NAMES'
CreatKeloContext
OpenKeloDevice
OpenKeloDeviceNoZMQ
CloseKeloDevice
GetKeloError
EnableUsbDataMode
EnableUDPDateMode
EnalebFileDataMode
GetDataMode
StartRecRawData
StopRecRawData
EnableZMQData
DisableZMQData
RegisterCallBack
UnRegisterCallBacks
SetCellingMode
SetHmdTrackingCenter
SetHeadOriginPosition
setPermitHttp
SetEnableKeloDebug
SetConfig_Bool
SetConfig_Int
SetConfig_Double
SetConfig_String
EnableDataCheck
GetData
GetBatteryNumber
GetConnectedType
GetConnectedProductsType
GetDevVersion
GetRunDbgData
GetTurnAroundCount
GetCalibrationCount
DevSendComand
OpenTouchPadData
SetDeviceTypeDetail
SetCommunicationType
triggerHapticPulse
triggerHapticPulseM1
KeloGetVersion
KeloGetLinkCounters
init_Kelo_sins
WHO_AM_I
Kelo_sins
IsHuaweiDisplayExist
CheckAndResetHwSolution
MoveHWMonitor
CreateVRwnd
SetHeadSetWndTopMost
CheckAndClickCompositor
StartFixTopWndAlpha
StopFixTopWndAlpha
SetNvidiaVSynv
bAdapterHasOutPut
NAMES
)" || true)
if [ -n "$unexpected" ]; then
  echo "unexpected exports:"; echo "$unexpected" | head -20; status=1
fi
[ $status -eq 0 ] && echo "exports ok"
exit $status
