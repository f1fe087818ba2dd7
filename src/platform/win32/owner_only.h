#pragma once
// Files readable and writable by their owner only: a protected DACL with one
// entry, full access for the user the process runs as (what mode 0600 is on
// Linux).
#include <memory>

#include <windows.h>

namespace kelo::platform {

class OwnerOnlySecurity {
public:
    OwnerOnlySecurity();
    ~OwnerOnlySecurity();
    OwnerOnlySecurity(const OwnerOnlySecurity&) = delete;
    OwnerOnlySecurity& operator=(const OwnerOnlySecurity&) = delete;

    // False when the user's SID could not be read: the attributes are null
    // then, and a file gets the folder's inherited access.
    bool ok() const { return m_Acl != nullptr; }
    // For CreateFileW; null when !ok(). The handle is not inherited.
    SECURITY_ATTRIBUTES* attributes() { return ok() ? &m_Attributes : nullptr; }
    // Makes the open file handle's access this one: 0 or a GetLastError value.
    unsigned long applyTo(HANDLE file) const;

private:
    std::unique_ptr<unsigned char[]> m_User;  // TOKEN_USER
    PACL m_Acl = nullptr;
    SECURITY_DESCRIPTOR m_Descriptor{};
    SECURITY_ATTRIBUTES m_Attributes{};
};

}  // namespace kelo::platform
