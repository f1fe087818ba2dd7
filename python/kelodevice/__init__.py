"""kelodevice: Python bindings of libkelodevice over its C interface (ctypes).

    import kelodevice
    kelodevice.enable_file_mode("kit.raw")
    kelodevice.open(zmq=False)
    record = kelodevice.get_data()
    print(record.head.position.y, kelodevice.battery_number(1))
    kelodevice.close()

The library is found through $KELODEVICE_LIBRARY, beside an installed
package (or below the prefix a pip install recorded, else the environment's),
in a source checkout's build/ folder or by the system's loader.
`kelodevice.lib` is the loaded library itself, with every prototype set.
"""
from .records import (KVector3, KQuaternion, HeadData, ControllerData, BaseStationData, KeloData,
                      StatisticsSample, RunStatistics, KeloLinkCounters, as_dict)
from .api import *  # noqa: F401,F403
from .api import lib, version

__version__ = version()
