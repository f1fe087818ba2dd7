#pragma once
// The "sUdpPeerAddress" setting for one command's run: a --peer given on the
// command line filters the bridge for as long as the command runs, and the
// value that was saved before is put back at its end. The user's own filter
// is never left changed by a look at the kit.
#include <string>

#include <CLI/CLI.hpp>

namespace kelodev {

class PeerSetting {
public:
    explicit PeerSetting(const std::string& peer);
    ~PeerSetting();
    PeerSetting(const PeerSetting&) = delete;
    PeerSetting& operator=(const PeerSetting&) = delete;

private:
    std::string m_Previous;
};

// Adds --peer (an IPv4 address, only with udpFlag) to cmd.
CLI::Option* addPeerOption(CLI::App* cmd, std::string& peer, CLI::Option* udpFlag);

}  // namespace kelodev
