/*
 * Lists the present HID interfaces through SetupAPI and opens them by path as OverlappedHidDevice
 * objects. enumerate walks the device set, gets each interface's path, asks the class driver for
 * its ids and takes the interface number from the path. Paths leave here as UTF-8 and are turned
 * back into wide strings in open, so the path from enumerate is what open and openFailure expect.
 * The failure table and the counters are shared between calls, guarded by a mutex or atomic.
 */
#include "transport/win32/setupapi_hid_backend.h"

#include <windows.h>
// After windows.h, which it relies on.
#include <setupapi.h>

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/console_output.h"
#include "base/logging.h"
#include "platform/win32/wide_path.h"
#include "transport/win32/hid_class.h"
#include "transport/hid_device_path.h"
#include "transport/win32/overlapped_hid_device.h"
#include "transport/win32/unique_handle.h"

namespace kelo {
namespace {

GUID hidClass() {
    GUID guid;
    ::HidD_GetHidGuid(&guid);
    return guid;
}

// The interface's path; empty when SetupAPI does not give it.
std::wstring interfacePath(HDEVINFO set, SP_DEVICE_INTERFACE_DATA& entry) {
    // The first call passes no buffer and is expected to fail; it only reports the size needed. If
    // it reports nothing, needed stays 0 and the check below returns an empty path.
    DWORD needed = 0;
    ::SetupDiGetDeviceInterfaceDetailW(set, &entry, nullptr, 0, &needed, nullptr);
    if (needed < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return {};
    // DWORD units keep the record's alignment.
    std::vector<DWORD> storage((needed + sizeof(DWORD) - 1) / sizeof(DWORD));
    // The storage is rounded up to whole DWORDs: 201 bytes needed gives 51 units, or 204 bytes.
    auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(storage.data());
    // cbSize is the size of the fixed structure, not of the whole buffer; SetupAPI rejects the
    // call otherwise.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    if (!::SetupDiGetDeviceInterfaceDetailW(set, &entry, detail, needed, nullptr, nullptr)) return {};
    return detail->DevicePath;
}

// Vendor and product id from the class driver. The interface is opened for
// neither reading nor writing: the system lets anyone ask a keyboard or a
// mouse that much, which it keeps to itself otherwise.
bool readIds(const std::wstring& path, HidInterfaceInfo& info) {
    UniqueHandle file(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                    nullptr));
    if (!file) return false;
    HIDD_ATTRIBUTES attributes{};
    // The class driver expects Size to be filled in before the call.
    attributes.Size = sizeof attributes;
    if (!::HidD_GetAttributes(file.get(), &attributes)) return false;
    info.vid = attributes.VendorID;
    info.pid = attributes.ProductID;
    return true;
}

class SetupApiHidBackend final : public IHidBackend {
public:
    std::vector<HidInterfaceInfo> enumerate() override {
        std::vector<HidInterfaceInfo> result;
        GUID guid = hidClass();
        HDEVINFO set = ::SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        if (set == INVALID_HANDLE_VALUE) {
            // exchange lets only the first failure through, so repeated searches do not fill the
            // log.
            if (!m_ListFailureLogged.exchange(true))
                KLOG_WARN("usb: the HID interfaces cannot be listed: {}", platform::systemErrorText(::GetLastError()));
            return result;
        }
        SP_DEVICE_INTERFACE_DATA entry{};
        // SetupAPI checks cbSize, so it is set before the first enumeration call.
        entry.cbSize = sizeof entry;
        // The loop ends at the first index for which the call fails, normally the one past the
        // last interface.
        for (DWORD index = 0; ::SetupDiEnumDeviceInterfaces(set, nullptr, &guid, index, &entry); ++index) {
            const std::wstring path = interfacePath(set, entry);
            HidInterfaceInfo info;
            // An interface that gives no path or no ids is left out, and the others are still
            // listed.
            if (path.empty() || !readIds(path, info)) continue;
            info.path = platform::utf8Path(path);
            info.interfaceNumber = interfaceNumberOfTag(interfaceTagOfDevicePath(info.path));
            result.push_back(std::move(info));
        }
        if (!::SetupDiDestroyDeviceInfoList(set)) consolePrintf("SetupDiDestroyDeviceInfoList Erro!\n");
        return result;
    }

    // Each attempt with a non-empty path uses up a handle number, even when it fails, so numbers
    // can have gaps but are not handed out twice.
    std::unique_ptr<IHidDevice> open(const std::string& path) override {
        DWORD error = ERROR_SUCCESS;
        std::unique_ptr<IHidDevice> device;
        if (!path.empty()) device = OverlappedHidDevice::open(platform::widePath(path), m_NextHandle.fetch_add(1), error);
        else error = ERROR_PATH_NOT_FOUND;
        // Taken only after the open attempt, so a slow open does not hold up openFailure.
        std::lock_guard<std::mutex> lock(m_FailureMutex);
        // Success removes the old reason, so openFailure tells only of the latest attempt on a
        // path.
        if (device) m_LastFailure.erase(path);
        else m_LastFailure[path] = platform::systemErrorText(error);
        return device;
    }

    std::string openFailure(const std::string& path) override {
        std::lock_guard<std::mutex> lock(m_FailureMutex);
        auto it = m_LastFailure.find(path);
        // Empty when the path was never tried or last opened successfully. The text is copied out
        // while the lock is held, as another open may replace it.
        return it == m_LastFailure.end() ? std::string() : it->second;
    }

    // The class driver serves HID interfaces to every user; what keeps one
    // closed is another program holding it without sharing it.
    std::string openFailureHint() const override {
        return "a program that holds the receiver without sharing it has to let it go";
    }

    std::unique_ptr<IHidChangeMonitor> watchChanges() override { return openHidChangeMonitor(); }

private:
    // Starts at 1 and only counts up; these are keys for the caller, not system handles.
    std::atomic<intptr_t> m_NextHandle{1};
    std::atomic<bool> m_ListFailureLogged{false};
    std::mutex m_FailureMutex;
    // Failure text by UTF-8 path, guarded by m_FailureMutex.
    std::map<std::string, std::string> m_LastFailure;
};

}  // namespace

std::shared_ptr<IHidBackend> makeSetupApiHidBackend() { return std::make_shared<SetupApiHidBackend>(); }

// WinHidUsb's default constructor gets its backend through this function.
std::shared_ptr<IHidBackend> makeSystemHidBackend() { return makeSetupApiHidBackend(); }

}  // namespace kelo
