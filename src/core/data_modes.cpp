/*
 * Sets up the three links with USB current, and opens a recording before making the file link
 * current.
 */
#include "core/data_modes.h"

namespace kelo {

DataModes::DataModes(const platform::IClock& clock, ILibUsbDev& usb, IUdpReceiver& udp, const TrackingState& state)
    : m_UsbLink(clock, usb), m_NetworkLink(clock, udp, state), m_FileLink(clock), m_Link(&m_UsbLink) {}

void DataModes::useFile(const std::string& path) {
    m_FileLink.open(path);
    switchTo(m_FileLink);
}

}  // namespace kelo
