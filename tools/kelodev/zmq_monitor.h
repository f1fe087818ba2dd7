#pragma once
// `kelodev monitor --zmq [HOST]`: the live view from the records a running
// library publishes, as any process on the machine can watch them.
#include <cstdint>

#include "live_view.h"
#include "zmq_client.h"

namespace kelodev {

struct ZmqMonitorOptions {
    ZmqTarget target;
    double seconds = 0;  // 0: until Ctrl-C
    ViewFormat format = ViewFormat::Table;
};

// Returns the number of records received.
uint64_t runZmqMonitor(const ZmqMonitorOptions& options);

}  // namespace kelodev
