"""The records that cross the library's interface, as ctypes structures.

They mirror include/kelo/kelo_data.h byte for byte: packed, little-endian,
KeloData 318 bytes. The module refuses to load when a size or offset differs,
since every field read would then be wrong.
"""
import ctypes

__all__ = ["KVector3", "KQuaternion", "HeadData", "ControllerData", "BaseStationData", "KeloData",
           "StatisticsSample", "RunStatistics", "KeloLinkCounters", "as_dict"]


class _Record(ctypes.LittleEndianStructure):
    _pack_ = 1

    def __repr__(self):
        fields = ", ".join(f"{name}={getattr(self, name)!r}" for name, *_ in self._fields_
                           if not name.startswith("_"))
        return f"{type(self).__name__}({fields})"


class KVector3(_Record):
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("z", ctypes.c_float)]

    def __iter__(self):
        return iter((self.x, self.y, self.z))


class KQuaternion(_Record):
    """Stored x, y, z, w."""
    _fields_ = [("x", ctypes.c_float), ("y", ctypes.c_float), ("z", ctypes.c_float), ("w", ctypes.c_float)]

    def __iter__(self):
        return iter((self.x, self.y, self.z, self.w))


class HeadData(_Record):
    _fields_ = [
        ("position", KVector3),          # m
        ("rotation", KQuaternion),
        ("velocity", KVector3),          # m/s
        ("angularVelocity", KVector3),   # rad/s (raw counts for first-generation frames)
        ("statusFlag", ctypes.c_uint32),
        ("originPosition", KVector3),
        ("rawAcceleration", KVector3),
        ("_reserved", ctypes.c_uint8 * 12),
    ]


class ControllerData(_Record):
    _fields_ = [
        ("position", KVector3),
        ("rotation", KQuaternion),
        ("velocity", KVector3),
        ("angularVelocity", KVector3),
        ("statusFlag", ctypes.c_uint32),
        ("battery", ctypes.c_uint32),    # raw level; 0 means no controller
        ("buttons", ctypes.c_uint32),
        ("touched", ctypes.c_uint32),
        ("touchpadX", ctypes.c_float),   # -1 .. 1
        ("touchpadY", ctypes.c_float),
        ("_reserved", ctypes.c_uint8 * 24),
        ("sequence", ctypes.c_uint8),
        ("auxValue", ctypes.c_float),
    ]


class BaseStationData(_Record):
    _fields_ = [("position", KVector3), ("battery", ctypes.c_uint32)]


class KeloData(_Record):
    _fields_ = [
        ("head", HeadData),
        ("leftHand", ControllerData),
        ("rightHand", ControllerData),
        ("baseStation", BaseStationData),
    ]


class StatisticsSample(_Record):
    _fields_ = [
        ("lost", ctypes.c_int32), ("flag", ctypes.c_int32), ("lost2", ctypes.c_int32),
        ("lostDifference", ctypes.c_float), ("feedMilliseconds", ctypes.c_float),
        ("positionDistance", ctypes.c_float),
    ]


class RunStatistics(_Record):
    _fields_ = [
        ("minimum", StatisticsSample), ("maximum", StatisticsSample), ("sum", StatisticsSample),
        ("count", ctypes.c_uint32),
    ]


class KeloLinkCounters(_Record):
    """What the links have counted and learned: udpPeerAddress is IPv4 in host order; the replay's bytes."""
    _fields_ = [
        ("crcDrops", ctypes.c_uint64), ("peerDrops", ctypes.c_uint64),
        ("udpPeerAddress", ctypes.c_uint32), ("udpPeerPort", ctypes.c_uint16), ("udpBoundPort", ctypes.c_uint16),
        ("replayBytesRead", ctypes.c_uint64), ("replayBytesTotal", ctypes.c_uint64),
    ]


def as_dict(record):
    """A record as plain dicts and numbers (for JSON), without reserved bytes."""
    if isinstance(record, ctypes.Structure):
        return {name: as_dict(getattr(record, name)) for name, *_ in record._fields_ if not name.startswith("_")}
    return record


def _check_layout():
    expected = [
        (ctypes.sizeof(KVector3), 12, "KVector3"),
        (ctypes.sizeof(KQuaternion), 16, "KQuaternion"),
        (ctypes.sizeof(HeadData), 92, "HeadData"),
        (HeadData.statusFlag.offset, 52, "HeadData.statusFlag"),
        (HeadData.rawAcceleration.offset, 68, "HeadData.rawAcceleration"),
        (ctypes.sizeof(ControllerData), 105, "ControllerData"),
        (ControllerData.battery.offset, 56, "ControllerData.battery"),
        (ControllerData.sequence.offset, 100, "ControllerData.sequence"),
        (ControllerData.auxValue.offset, 101, "ControllerData.auxValue"),
        (ctypes.sizeof(BaseStationData), 16, "BaseStationData"),
        (KeloData.rightHand.offset, 197, "KeloData.rightHand"),
        (KeloData.baseStation.offset, 302, "KeloData.baseStation"),
        (ctypes.sizeof(KeloData), 318, "KeloData"),
        (ctypes.sizeof(RunStatistics), 76, "RunStatistics"),
        (ctypes.sizeof(KeloLinkCounters), 40, "KeloLinkCounters"),
        (KeloLinkCounters.replayBytesTotal.offset, 32, "KeloLinkCounters.replayBytesTotal"),
        (KeloLinkCounters.udpPeerAddress.offset, 16, "KeloLinkCounters.udpPeerAddress"),
        (KeloLinkCounters.udpBoundPort.offset, 22, "KeloLinkCounters.udpBoundPort"),
    ]
    for got, want, what in expected:
        if got != want:
            raise ImportError(f"kelodevice: {what} is {got} bytes/offset here, the library's is {want}")


_check_layout()
