/*
 * Replaces the stored peer address for the lifetime of one object, and defines the command-line
 * option that supplies such an address.
 */
#include "peer_setting.h"

#include <kelo/kelodevice.h>

#include "base/kelo_config.h"

namespace kelodev {

// The initializer runs before the body, so the old value is read before it is overwritten; in the
// other order the destructor would put back peer itself.
PeerSetting::PeerSetting(const std::string& peer)
    : m_Previous(kelo::KeloConfig::instance().readString(kelo::configkey::kUdpPeerAddress).value_or("")) {
    SetConfig_String(kelo::configkey::kUdpPeerAddress, peer.c_str());
}

PeerSetting::~PeerSetting() { SetConfig_String(kelo::configkey::kUdpPeerAddress, m_Previous.c_str()); }

CLI::Option* addPeerOption(CLI::App* cmd, std::string& peer, CLI::Option* udpFlag) {
    return cmd
        ->add_option("--peer", peer,
                     "with --udp: accept datagrams from this IPv4 address only, for this run (without it the "
                     "sUdpPeerAddress setting holds)")
        ->check(CLI::ValidIPV4)
        ->needs(udpFlag);
}

}  // namespace kelodev
