#include "platform/win32/this_module.h"

namespace kelo::platform {

HMODULE thisModule() {
    HMODULE module = nullptr;
    // The module that holds this function's code; its count is left alone,
    // the module stays loaded while its code runs.
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                         reinterpret_cast<LPCWSTR>(&thisModule), &module);
    return module;
}

}  // namespace kelo::platform
