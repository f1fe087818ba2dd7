#pragma once
// A shared library opened at run time, so that the display helpers' libraries
// (libX11 and its extensions) are no link-time dependency of libkelodevice.so:
// a process without them, or without a display, still loads the library.
#include <initializer_list>
#include <string>

namespace kelo::display {

class SharedObject {
public:
    // Opens the first of the names the dynamic loader finds (RTLD_NOW,
    // RTLD_LOCAL). loaded() tells whether one was; error() says why not.
    explicit SharedObject(std::initializer_list<const char*> names);
    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    bool loaded() const { return m_Handle != nullptr; }
    // The name that was opened, or the loader's message for the last name tried.
    const std::string& error() const { return m_Error; }
    const std::string& name() const { return m_Name; }

    // Resolves a symbol into a typed function pointer; false (and the pointer
    // left null) when the library lacks it.
    template <typename Function>
    bool resolve(const char* symbol, Function*& out) const {
        out = reinterpret_cast<Function*>(address(symbol));
        return out != nullptr;
    }

private:
    void* address(const char* symbol) const;

    void* m_Handle = nullptr;
    std::string m_Name;
    std::string m_Error;
};

}  // namespace kelo::display
