#include "imu_sidecar_copy.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/file_handle.h"
#include "platform/file.h"
#include "wire/imu_sidecar_record.h"

namespace kelodev {
namespace {
using kelo::platform::File;
using kelo::platform::FileOutcome;

// Bytes gathered before each write beside the copy.
constexpr size_t kSampleCopyChunk = 64 * 1024;

// The file beside the copy, made when its first bytes come: a range without
// samples leaves none.
class SampleCopyOut {
public:
    explicit SampleCopyOut(std::string path) : m_Path(std::move(path)) {}
    bool started() const { return m_Started; }
    bool created() const { return m_Created; }
    const std::string& path() const { return m_Path; }

    void append(const uint8_t* bytes, size_t count) {
        m_Started = true;
        m_Buffer.insert(m_Buffer.end(), bytes, bytes + count);
        if (m_Buffer.size() >= kSampleCopyChunk) flush();
    }
    // Why the file is not whole; empty when it is (or there was nothing to write).
    std::string finish() {
        flush();
        if (m_Error.empty() && m_File)
            if (const FileOutcome closed = m_File.close(); !closed.ok()) m_Error = closed.reason();
        return m_Error;
    }

private:
    void flush() {
        if (m_Buffer.empty() || !m_Error.empty()) return;
        if (!m_File) {
            kelo::platform::OpenedFile opened = File::createNew(m_Path, kelo::platform::NewFileAccess::OwnerOnly);
            if (!opened.ok()) {
                m_Error = opened.reason();
                return;
            }
            m_File = std::move(opened.file);
            m_Created = true;
        }
        if (const FileOutcome written = m_File.writeAll(m_Buffer); !written.ok()) m_Error = written.reason();
        m_Buffer.clear();
    }

    const std::string m_Path;
    File m_File;
    std::vector<uint8_t> m_Buffer;
    std::string m_Error;
    bool m_Started = false;
    bool m_Created = false;
};

// The whole file, as the library is to refuse it.
void copyAsItIs(std::FILE* from, const kelo::ImuSidecarHeaderBytes& header, size_t headerBytes, SampleCopyOut& out) {
    out.append(header.data(), headerBytes);
    uint8_t chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, from)) > 0;) out.append(chunk, n);
}

// The samples of [first, end) with their indices less first, after the
// header; a last sample cut short comes along as it is (the library refuses
// the file for it, as it does the recording's).
void copyRange(std::FILE* from, const kelo::ImuSidecarHeaderBytes& header, uint64_t first, uint64_t end,
               SampleCopyOut& out) {
    kelo::ImuSidecarSampleBytes bytes{};
    for (size_t n; (n = std::fread(bytes.data(), 1, bytes.size(), from)) > 0;) {
        if (n < bytes.size()) {
            if (out.started()) out.append(bytes.data(), n);
            return;
        }
        kelo::ImuSidecarSample sample = kelo::decodeImuSidecarSample(bytes);
        if (sample.record >= end) return;
        if (sample.record < first) continue;
        if (!out.started()) out.append(header.data(), header.size());
        sample.record -= first;
        const kelo::ImuSidecarSampleBytes rebased = kelo::encodeImuSidecarSample(sample);
        out.append(rebased.data(), rebased.size());
    }
}

// Why the samples of range could not be written beside the copy; empty when
// they were (or there were none).
std::string copySamples(const std::string& samples, RecordRange range, SampleCopyOut& out) {
    kelo::platform::OpenedFile opened = File::openForReading(samples);
    if (!opened.ok()) return opened.reason();
    kelo::FileHandle from(opened.file.intoStream("rb", opened));
    if (!from) return opened.reason();
    kelo::ImuSidecarHeaderBytes header{};
    const size_t headerBytes = std::fread(header.data(), 1, header.size(), from.get());
    const uint64_t end = range.first + std::min(range.count, UINT64_MAX - range.first);
    if (headerBytes < header.size() || !kelo::imuSidecarHeaderFault(header).empty())
        copyAsItIs(from.get(), header, headerBytes, out);
    else
        copyRange(from.get(), header, range.first, end, out);
    if (std::ferror(from.get())) return "it cannot be read";
    return {};
}
}  // namespace

SamplesBesideCopy::SamplesBesideCopy(const std::string& recording, const std::string& copy, RecordRange range) {
    const std::string samples = kelo::imuSidecarPath(recording);
    std::error_code error;
    if (!std::filesystem::is_regular_file(samples, error)) return;
    SampleCopyOut out(kelo::imuSidecarPath(copy));
    std::string failure = copySamples(samples, range, out);
    if (const std::string unwritten = out.finish(); failure.empty() && !unwritten.empty())
        failure = out.path() + ": " + unwritten;
    if (failure.empty()) {
        if (out.created()) m_Path = out.path();
        return;
    }
    if (out.created()) std::filesystem::remove(out.path(), error);
    std::fprintf(stderr, "kelodev: warning: the headset samples %s do not go with the timed copy: %s\n",
                 samples.c_str(), failure.c_str());
}

SamplesBesideCopy::~SamplesBesideCopy() {
    std::error_code ignored;
    if (!m_Path.empty()) std::filesystem::remove(m_Path, ignored);
}

}  // namespace kelodev
