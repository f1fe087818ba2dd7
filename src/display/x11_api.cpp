#include "display/x11_api.h"

#include <memory>
#include <mutex>
#include <vector>

#include "base/process_lifetime.h"
#include "display/shared_object.h"

namespace kelo::display {
namespace {

// Resolves every function of a table; the table counts as loaded only when
// all of them are there (a partial table would fail in the middle of a step).
template <typename Table>
class TableLoader {
public:
    TableLoader(const SharedObject& library, Table& table, std::string& why)
        : m_Library(library), m_Why(why), m_Table(table) {}
    template <typename Function>
    void operator()(const char* symbol, Function*& out) {
        if (!m_Library.resolve(symbol, out) && m_Missing.empty()) m_Missing = symbol;
    }
    // A function the table can do without.
    template <typename Function>
    void optional(const char* symbol, Function*& out) {
        m_Library.resolve(symbol, out);
    }
    void finish() {
        if (!m_Library.loaded()) {
            m_Why = m_Library.error();
        } else if (!m_Missing.empty()) {
            m_Why = m_Library.name() + " lacks " + m_Missing;
        } else {
            m_Table.loaded = true;
        }
    }

private:
    const SharedObject& m_Library;
    std::string& m_Why;
    Table& m_Table;
    std::string m_Missing;
};

// The libraries behind a table stay open as long as the process: every table
// a process loads is kept (loadX11Api is called once outside tests).
void keep(std::unique_ptr<SharedObject> library) {
    struct Kept {
        std::mutex mutex;
        std::vector<std::unique_ptr<SharedObject>> libraries;
    };
    static auto* kept = new Kept;
    std::lock_guard<std::mutex> lock(kept->mutex);
    kept->libraries.push_back(std::move(library));
}

template <typename Table, typename Each>
void loadTable(const char* soname, Table& table, std::string& why, Each&& each) {
    auto library = std::make_unique<SharedObject>(std::initializer_list<const char*>{soname});
    TableLoader<Table> loader(*library, table, why);
    each(loader);
    loader.finish();
    if (library->loaded()) keep(std::move(library));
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
