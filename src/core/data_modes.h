#pragma once
// The data modes (m_DataMode): the links of the three modes, which live as
// long as the context, and the one frames come from now. A switch points at
// another link; every thread asks the current one what differs between the
// modes (where commands go, what is attached, how frames arrive).
#include <atomic>

#include "core/data_links.h"
#include "platform/clock.h"

namespace kelo {

class DataModes {
public:
    // Starts in USB mode.
    DataModes(const platform::IClock& clock, ILibUsbDev& usb, IUdpReceiver& udp, const TrackingState& state);

    IDataLink& current() const { return *m_Link.load(std::memory_order_acquire); }
    int mode() const { return current().mode(); }  // eUSBData, eNetWorkData, eFileRawData

    void useUsb() { switchTo(m_UsbLink); }
    void useNetwork() { switchTo(m_NetworkLink); }
    // The replay of path, which the file link opens first.
    void useFile(const std::string& path);

    UsbLink& usb() { return m_UsbLink; }
    const FileLink& file() const { return m_FileLink; }

private:
    // The link left ends its idle wait, so that the loop turns to the next
    // one without waiting it out.
    void switchTo(IDataLink& next) { m_Link.exchange(&next, std::memory_order_acq_rel)->wake(); }

    UsbLink m_UsbLink;
    NetworkLink m_NetworkLink;
    FileLink m_FileLink;
    std::atomic<IDataLink*> m_Link;
};

}  // namespace kelo
