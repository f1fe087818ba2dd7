#pragma once
// The platform layer reports <cerrno> values, as its interfaces promise;
// the system's error codes (GetLastError, WSAGetLastError) become the
// nearest one here.
namespace kelo::platform {

// A GetLastError value of a file or handle call; EIO for one without a
// nearer <cerrno> value.
int errnoFromSystemError(unsigned long error);
// A WSAGetLastError value; EIO for one without a nearer <cerrno> value.
int errnoFromSocketError(int error);
// The Winsock code a <cerrno> value of errnoFromSocketError stands for; 0
// when it stands for none.
int socketErrorFromErrno(int error);

}  // namespace kelo::platform
