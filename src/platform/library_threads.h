#pragma once
// The library's threads run as long as the process. When a host ends its
// main thread with pthread_exit, POSIX ends the process only with its last
// thread, so those threads would keep it alive for ever: they are the
// library's own, like a runtime's service threads, and the process ends
// (status 0, through exit) once no other thread is left.
namespace kelo::platform {

// Marks the calling thread as one of the library's for as long as it lives.
class LibraryThreadMark {
public:
    LibraryThreadMark();
    ~LibraryThreadMark();
    LibraryThreadMark(const LibraryThreadMark&) = delete;
    LibraryThreadMark& operator=(const LibraryThreadMark&) = delete;

private:
    long m_Id;
};

// Called on the process's main thread (elsewhere it does nothing): should
// that thread end by pthread_exit, the process ends once only the library's
// threads, ZeroMQ's and the sanitizer's are left. Cheap after the first call.
void endWithTheHostsThreads();

}  // namespace kelo::platform
