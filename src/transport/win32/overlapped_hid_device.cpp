/*
 * Runs overlapped reads and writes on one opened HID interface, with a separate Transfer record
 * for each direction. open sizes both buffers from the class driver's capabilities before a
 * transfer can start. readTimeout starts a read or takes up the one still pending, and passes a
 * finished report through deliver; write queues a padded copy and returns. close cancels and
 * settles both directions before it closes the file, and the empty m_File then turns later reads
 * and writes away with -1.
 */
#include "transport/win32/overlapped_hid_device.h"

#include <algorithm>
#include <cstring>

#include "base/logging.h"
#include "transport/win32/hid_class.h"

namespace kelo {
namespace {
// The receiver's reports: report id 0 and 64 data bytes. Taken when the HID
// class driver does not tell an interface's own sizes.
constexpr size_t kReceiverReportSize = 65;
// How long a write waits for the one before it to leave the buffer.
constexpr DWORD kPreviousWriteWaitMs = 1000;
// How long closing waits for the driver to finish a cancelled transfer.
constexpr DWORD kCancelWaitMs = 1000;

// Codes of a read that did not start and that are passed over: the read
// counts as one that found no report.
bool passedOver(DWORD error) { return error == ERROR_SUCCESS || error == ERROR_INVALID_PARAMETER || error == ERROR_IO_INCOMPLETE; }

// A negative time-out waits without end, 0 only polls.
DWORD waitTime(int milliseconds) { return milliseconds < 0 ? INFINITE : DWORD(milliseconds); }

struct ReportSizes {
    size_t input = kReceiverReportSize;
    size_t output = kReceiverReportSize;
};

// Each size falls back on its own: an interface that gives an input length of 65 and an output
// length of 0 keeps the default for output only.
ReportSizes reportSizes(HANDLE file) {
    ReportSizes sizes;
    PHIDP_PREPARSED_DATA preparsed = nullptr;
    if (!::HidD_GetPreparsedData(file, &preparsed)) return sizes;
    HIDP_CAPS caps{};
    if (::HidP_GetCaps(preparsed, &caps) == HIDP_STATUS_SUCCESS) {
        if (caps.InputReportByteLength > 0) sizes.input = caps.InputReportByteLength;
        if (caps.OutputReportByteLength > 0) sizes.output = caps.OutputReportByteLength;
    }
    ::HidD_FreePreparsedData(preparsed);
    return sizes;
}

std::unique_ptr<OverlappedHidDevice::Transfer> makeTransfer(size_t size) {
    auto transfer = std::make_unique<OverlappedHidDevice::Transfer>();
    transfer->event = makeManualResetEvent();
    transfer->buffer.assign(size, 0);
    return transfer;
}

// Clears what the last transfer left in the record. The event needs no reset here, as ReadFile and
// WriteFile unsignal it when they start. Must not run while the transfer is pending, because the
// system still uses the record then.
void restart(OverlappedHidDevice::Transfer& transfer) {
    transfer.overlapped = OVERLAPPED{};
    transfer.overlapped.hEvent = transfer.event.get();
}
}  // namespace

std::unique_ptr<OverlappedHidDevice> OverlappedHidDevice::open(const std::wstring& path, intptr_t handle,
                                                               DWORD& error) {
    UniqueHandle file(::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr));
    if (!file) {
        error = ::GetLastError();
        return nullptr;
    }
    const ReportSizes sizes = reportSizes(file.get());
    std::unique_ptr<Transfer> read = makeTransfer(sizes.input);
    std::unique_ptr<Transfer> write = makeTransfer(sizes.output);
    // UniqueHandle is empty when CreateEventW fails; without an event the waits below would have
    // nothing to wait on.
    if (!read->event || !write->event) {
        error = ::GetLastError();
        return nullptr;
    }
    // The constructor is private, so make_unique cannot reach it.
    return std::unique_ptr<OverlappedHidDevice>(
        new OverlappedHidDevice(std::move(file), handle, sizes.output, std::move(read), std::move(write)));
}

OverlappedHidDevice::OverlappedHidDevice(UniqueHandle file, intptr_t handle, size_t outputLength,
                                         std::unique_ptr<Transfer> read, std::unique_ptr<Transfer> write)
    : m_File(std::move(file)),
      m_Handle(handle),
      m_OutputLength(outputLength),
      m_Read(std::move(read)),
      m_Write(std::move(write)) {}

OverlappedHidDevice::~OverlappedHidDevice() { close(); }

// Returns the number of bytes delivered, 0 when no report came in time, or -1 on failure.
int OverlappedHidDevice::readTimeout(uint8_t* buffer, size_t length, int milliseconds) {
    if (!m_File || !buffer) return -1;
    Transfer& read = *m_Read;
    // A read left over from an earlier call is waited for again; starting another would reuse a
    // record and buffer the system may still write to.
    if (!read.pending) {
        restart(read);
        DWORD received = 0;
        // A report that was already queued completes at once, so there is nothing to wait for.
        if (::ReadFile(m_File.get(), read.buffer.data(), DWORD(read.buffer.size()), &received, &read.overlapped))
            return deliver(received, buffer, length);
        const DWORD error = ::GetLastError();
        if (error != ERROR_IO_PENDING) {
            if (!passedOver(error)) return readFailed(error);
            // Nothing was started: the time-out passes as if no report came.
            if (milliseconds > 0) ::Sleep(DWORD(milliseconds));
            return 0;
        }
        read.pending = true;
    }
    const DWORD waited = ::WaitForSingleObject(read.event.get(), waitTime(milliseconds));
    // pending stays true here, which is how the next call finds this read again.
    if (waited == WAIT_TIMEOUT) return 0;
    if (waited != WAIT_OBJECT_0) return readFailed(::GetLastError());
    // The event is signalled, so the system is done with the record whether the read succeeded or
    // not; the next call may start afresh.
    read.pending = false;
    DWORD received = 0;
    if (!::GetOverlappedResult(m_File.get(), &read.overlapped, &received, FALSE)) {
        const DWORD error = ::GetLastError();
        return passedOver(error) ? 0 : readFailed(error);
    }
    return deliver(received, buffer, length);
}

// With 65 bytes received and a leading 0, the caller gets the 64 bytes after it; a nonzero id
// stays in front as part of the report. What does not fit into length is cut off, and an empty
// transfer gives 0.
int OverlappedHidDevice::deliver(DWORD received, uint8_t* buffer, size_t length) const {
    const uint8_t* report = m_Read->buffer.data();
    size_t size = std::min<size_t>(received, m_Read->buffer.size());
    if (size > 0 && report[0] == 0) {
        ++report;
        --size;
    }
    size = std::min(size, length);
    if (size > 0) std::memcpy(buffer, report, size);
    return int(size);
}

int OverlappedHidDevice::readFailed(DWORD error) {
    m_LastError.store(int(error), std::memory_order_relaxed);
    return -1;
}

// Returns the caller's length once the system has accepted the report, not the padded size; that
// does not mean the device has received it.
int OverlappedHidDevice::write(const uint8_t* buffer, size_t length) {
    if (!m_File || !buffer) return -1;
    Transfer& write = *m_Write;
    if (write.pending) {
        // Gives up with pending still set, so the buffer stays untouched and the next write waits
        // for the same transfer again.
        if (::WaitForSingleObject(write.event.get(), kPreviousWriteWaitMs) != WAIT_OBJECT_0) return -1;
        DWORD sent = 0;
        ::GetOverlappedResult(m_File.get(), &write.overlapped, &sent, FALSE);
        write.pending = false;
    }
    // The class driver takes exactly the interface's report size.
    const size_t size = std::max(length, m_OutputLength);
    // Growing may move the memory, which is allowed only because no write is pending at this
    // point.
    if (write.buffer.size() < size) write.buffer.resize(size);
    // Clears the previous report's bytes: 33 bytes sent to an interface that takes 65 are followed
    // by 32 zeros.
    std::fill(write.buffer.begin(), write.buffer.end(), uint8_t(0));
    std::memcpy(write.buffer.data(), buffer, length);
    restart(write);
    DWORD sent = 0;
    if (::WriteFile(m_File.get(), write.buffer.data(), DWORD(size), &sent, &write.overlapped)) return int(length);
    if (::GetLastError() != ERROR_IO_PENDING) return -1;
    write.pending = true;
    return int(length);
}

// Expects the cancel to have been requested already. Afterwards the transfer is either not pending
// or the pointer is null.
void OverlappedHidDevice::settle(std::unique_ptr<Transfer>& transfer) {
    if (!transfer || !transfer->pending) return;
    if (::WaitForSingleObject(transfer->event.get(), kCancelWaitMs) == WAIT_OBJECT_0) {
        DWORD count = 0;
        ::GetOverlappedResult(m_File.get(), &transfer->overlapped, &count, FALSE);
        transfer->pending = false;
        return;
    }
    KLOG_WARN("usb: a cancelled transfer of interface {} did not end within {} ms; its buffer is left to the driver",
              m_Handle, kCancelWaitMs);
    // release gives up ownership without freeing, since the driver could still write into the
    // record and buffer.
    [[maybe_unused]] Transfer* leftToTheDriver = transfer.release();
}

void OverlappedHidDevice::close() {
    if (!m_File) return;
    ::CancelIoEx(m_File.get(), nullptr);
    // Both must settle while the file is open, because GetOverlappedResult is given its handle.
    settle(m_Read);
    settle(m_Write);
    m_File.reset();
}

}  // namespace kelo
