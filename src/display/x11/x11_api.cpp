#include "display/x11/x11_api.h"

#include <memory>
#include <mutex>
#include <vector>

#include "base/process_lifetime.h"
#include "platform/dynamic_library.h"

namespace kelo::display {
namespace {

// Resolves every function of a table; the table counts as loaded only when
// all of them are there (a partial table would fail in the middle of a step).
template <typename Table>
class TableLoader {
public:
    TableLoader(const platform::DynamicLibrary* library, const std::string& error, Table& table, std::string& why)
        : m_Library(library), m_Error(error), m_Why(why), m_Table(table) {}
    template <typename Function>
    void operator()(const char* symbol, Function*& out) {
        if (!resolve(symbol, out) && m_Missing.empty()) m_Missing = symbol;
    }
    // A function the table can do without.
    template <typename Function>
    void optional(const char* symbol, Function*& out) {
        resolve(symbol, out);
    }
    void finish() {
        if (!m_Library) {
            m_Why = m_Error;
        } else if (!m_Missing.empty()) {
            m_Why = m_Library->path() + " lacks " + m_Missing;
        } else {
            m_Table.loaded = true;
        }
    }

private:
    template <typename Function>
    bool resolve(const char* symbol, Function*& out) const {
        out = m_Library ? reinterpret_cast<Function*>(m_Library->symbol(symbol)) : nullptr;
        return out != nullptr;
    }

    const platform::DynamicLibrary* m_Library;
    const std::string& m_Error;
    std::string& m_Why;
    Table& m_Table;
    std::string m_Missing;
};

// The libraries behind a table stay open as long as the process: every table
// a process loads is kept (loadX11Api is called once outside tests).
void keep(std::unique_ptr<platform::DynamicLibrary> library) {
    struct Kept {
        std::mutex mutex;
        std::vector<std::unique_ptr<platform::DynamicLibrary>> libraries;
    };
    Kept& kept = processLifetime<Kept>([] { return new Kept; });
    std::lock_guard<std::mutex> lock(kept.mutex);
    kept.libraries.push_back(std::move(library));
}

template <typename Table, typename Each>
void loadTable(const char* soname, Table& table, std::string& why, Each&& each) {
    std::string error;
    std::unique_ptr<platform::DynamicLibrary> library = platform::DynamicLibrary::openSystem(soname, error);
    TableLoader<Table> loader(library.get(), error, table, why);
    each(loader);
    loader.finish();
    if (library) keep(std::move(library));
}

#define KELO_X_RESOLVE(name) load(#name, table.name);

}  // namespace

X11Api loadX11Api(const X11LibraryNames& names) {
    X11Api api;
    loadTable(names.x11, api.x, api.xWhy, [&](auto& load) {
        auto& table = api.x;
        KELO_XLIB_FUNCTIONS(KELO_X_RESOLVE)
        load.optional("XSetIOErrorExitHandler", table.XSetIOErrorExitHandler);
    });
    loadTable(names.xrandr, api.rr, api.rrWhy, [&](auto& load) {
        auto& table = api.rr;
        KELO_XRANDR_FUNCTIONS(KELO_X_RESOLVE)
    });
    loadTable(names.xtest, api.test, api.testWhy, [&](auto& load) {
        auto& table = api.test;
        KELO_XTEST_FUNCTIONS(KELO_X_RESOLVE)
    });
    loadTable(names.xnvctrl, api.nv, api.nvWhy, [&](auto& load) {
        auto& table = api.nv;
        KELO_XNVCTRL_FUNCTIONS(KELO_X_RESOLVE)
    });
    return api;
}

const X11Api& x11Api() {
    return processLifetime<X11Api>([] { return new X11Api(loadX11Api({})); });
}

}  // namespace kelo::display
