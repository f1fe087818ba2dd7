/*
 * Tries library names in turn and keeps the first handle that opens, which the destructor closes;
 * function pointers resolved from it are valid only while the object lives.
 */
#include "display/shared_object.h"

#include <dlfcn.h>

namespace kelo::display {

SharedObject::SharedObject(std::initializer_list<const char*> names) {
    for (const char* name : names) {
        m_Handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
        if (m_Handle) {
            m_Name = name;
            m_Error.clear();
            return;
        }
        const char* why = ::dlerror();
        // Each failure overwrites the one before.
        m_Error = why ? why : std::string(name) + ": cannot be opened";
    }
}

SharedObject::~SharedObject() {
    if (m_Handle) ::dlclose(m_Handle);
}

void* SharedObject::address(const char* symbol) const {
    return m_Handle ? ::dlsym(m_Handle, symbol) : nullptr;
}

}  // namespace kelo::display
