/*
 * Builds an access list with a single entry for the process's user, then offers it for new files
 * or sets it on open ones. The constructor reads the user from the process token, sizes and fills
 * the list, and sets m_Acl last. Since ok() tests that pointer, a failure at any step leaves the
 * object without attributes.
 */
#include "platform/win32/owner_only.h"

#include <aclapi.h>

namespace kelo::platform {
namespace {
std::unique_ptr<unsigned char[]> tokenUser() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
    // The first query yields only the byte count: a SID varies in length and lies in the same
    // buffer, behind TOKEN_USER.
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::unique_ptr<unsigned char[]> user;
    if (size > 0) {
        user = std::make_unique<unsigned char[]>(size);
        if (!::GetTokenInformation(token, TokenUser, user.get(), size, &size)) user.reset();
    }
    ::CloseHandle(token);
    return user;
}
}  // namespace

OwnerOnlySecurity::OwnerOnlySecurity() : m_User(tokenUser()) {
    if (!m_User) return;
    PSID sid = reinterpret_cast<TOKEN_USER*>(m_User.get())->User.Sid;
    // ACCESS_ALLOWED_ACE already counts the SID's first DWORD, so that is taken off: a 28-byte SID
    // gives 8 + 12 - 4 + 28 = 44.
    const DWORD aclSize = DWORD(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + ::GetLengthSid(sid));
    auto* acl = static_cast<PACL>(::LocalAlloc(LPTR, aclSize));
    if (!acl) return;
    if (!::InitializeAcl(acl, aclSize, ACL_REVISION) || !::AddAccessAllowedAce(acl, ACL_REVISION, FILE_ALL_ACCESS, sid) ||
        !::InitializeSecurityDescriptor(&m_Descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&m_Descriptor, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&m_Descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        ::LocalFree(acl);
        return;
    }
    m_Acl = acl;
    // Points into this object, as the descriptor points to the list: both must outlive any use of
    // the attributes.
    m_Attributes = {sizeof(SECURITY_ATTRIBUTES), &m_Descriptor, FALSE};
}

OwnerOnlySecurity::~OwnerOnlySecurity() {
    if (m_Acl) ::LocalFree(m_Acl);
}

unsigned long OwnerOnlySecurity::applyTo(HANDLE file) const {
    if (!ok()) return ERROR_INVALID_SID;
    // The handle the caller opened may not carry WRITE_DAC: a second one for
    // the same file does.
    HANDLE writable = ::ReOpenFile(file, WRITE_DAC, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
    HANDLE target = writable != INVALID_HANDLE_VALUE ? writable : file;
    const DWORD result = ::SetSecurityInfo(target, SE_FILE_OBJECT,
                                           DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                           nullptr, m_Acl, nullptr);
    if (writable != INVALID_HANDLE_VALUE) ::CloseHandle(writable);
    return result;
}

}  // namespace kelo::platform
