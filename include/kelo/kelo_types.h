/* Enumerations shared by the exported functions and the interfaces. */
#ifndef KELO_TYPES_H
#define KELO_TYPES_H

/* Where frames come from (GetDataMode). */
enum DataMode { eUSBData = 0, eNetWorkData = 1, eFileRawData = 2 };

/* Device numbers of the per-device exports and the connected type. */
enum DeviceTypeDetail {
    eUnknown = -1,
    eHmd = 0,
    eLeftController = 1,
    eRightController = 2,
    eBaseStation = 3,
    eVx1HeadAir = 4
};

/* GetKeloError. */
enum KeloErrorCode {
    KVR_ERROR_NONE = 0,
    KVR_ERROR_UNKNOWN = 1,
    KVR_ERROR_NOT_INITIALED = 2,
    KVR_ERROR_IN_DATA_ERROR = 3,
    KVR_ERROR_ABORT_DATA = 4
};

/* Head unit kind reported by the first head frames. */
enum EVX1ProHeadType { eUnKnownHeadType = 0, eVx1ProHead = 1, eVx1AirHead = 2 };

/* RegisterCallBack types. */
enum CallBackType {
    eOnButtonPressed = 0,
    eOnButtonRelease = 1,
    eOnButtonDoubleClicked = 2,
    eOnKeloDriverStarted = 3,
    eOnKeloDriverFinished = 4,
    eOnNewData = 5,
    eOnDeviceInfo = 6,
    eOnClientCommand = 7,
    eOnNewDataZmQ = 8,
    eOnButtonDoubleClickedZmQ = 9,
    eOnDevCmd = 10,
    eOnCmdSetResult = 11,
    eCallBackCount = 12
};

/* SetDeviceTypeDetail argument. */
enum HandRole { LeftHand = 0, RightHand = 1 };

/* SetCommunicationType argument. */
enum CommunicationType { Communication2_4G = 0, Communication2_5G = 1 };

#endif
