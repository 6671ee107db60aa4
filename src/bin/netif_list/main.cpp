// netif_list: every IP address of every network adapter, one "name: address" line each, in the
// system's adapter order. A diagnostic run by hand; it reads no arguments.
#include <cstdio>

#include "devices/interface_table.h"

int main() {
  auto table = velmora::devices::read_interface_table();
  if (!table) {
    std::fprintf(stderr, "netif_list: cannot read the adapter table: %s\n", table.error().c_str());
    return 101;
  }
  for (const auto& adapter : table->adapters) {
    for (const auto& address : adapter.addresses) {
      std::printf("%s: %s\n", adapter.name.c_str(), address.text.c_str());
    }
  }
  return std::fflush(stdout) == 0 ? 0 : 101;
}
