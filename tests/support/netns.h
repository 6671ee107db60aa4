// Network namespaces a test makes for itself: the namespaces, veth pairs between them and child
// programs run inside one. Nothing of it is ever in the test's own namespace; every piece is
// removed again by its holder.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "base/process.h"

namespace velmora::testing {

struct NetnsFailure {
  std::string text;
  // The machine refuses namespaces (no privileges): the caller skips rather than fails.
  bool not_permitted = false;
};

// Runs `ip` with `args` to its end.
std::expected<void, NetnsFailure> run_ip(std::vector<std::string> args);

// A name no other running test uses: `prefix`, this process's id and a counter.
std::string unique_netns_name(const std::string& prefix);

// One file descriptor, closed by its holder.
class Fd {
public:
  explicit Fd(int fd = -1) : fd_(fd) {}

  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;

  ~Fd() { reset(); }

  int get() const { return fd_; }

  void reset();

private:
  int fd_;
};

// A network namespace this test made; deleting it takes its interfaces along.
class Netns {
public:
  static std::expected<Netns, NetnsFailure> create(std::string name);

  Netns(Netns&& other) noexcept : name_(std::exchange(other.name_, {})) {}

  Netns& operator=(Netns&&) = delete;
  Netns(const Netns&) = delete;
  Netns& operator=(const Netns&) = delete;
  ~Netns();

  const std::string& name() const { return name_; }

  // `launch` with its program run inside this namespace ("ip netns exec").
  base::ProcessSpec inside(base::ProcessSpec launch) const;

  // Starts `launch` inside this namespace.
  std::expected<base::Process, std::string> spawn(const base::ProcessSpec& launch) const;

  // Runs `work` on a short thread that entered this namespace, and waits for it: a socket made
  // there stays in this namespace after the thread ends.
  std::expected<void, std::string> run_inside(const std::function<void()>& work) const;

private:
  explicit Netns(std::string name) : name_(std::move(name)) {}

  std::string name_;
};

// One end of a veth pair: the namespace, the link's name (at most 15 bytes) and its address with
// prefix length ("10.77.0.1/24").
struct VethEnd {
  const Netns* netns;
  std::string link;
  std::string address;
};

// Joins two namespaces by a veth pair, gives each end its address, brings both up and waits
// until both links run (a veth pair's carrier comes up a little after "up").
std::expected<void, NetnsFailure> add_veth_pair(const VethEnd& a, const VethEnd& b);

// The computer's and the television's sides of a test network: two new namespaces
// ("velmora-pc-…", "velmora-tv-…"), each with its loopback up and no other link yet.
struct PcAndTv {
  Netns pc;
  Netns tv;
};

std::expected<PcAndTv, NetnsFailure> make_pc_and_tv();

// Waits until `link` in `netns` runs (IFF_RUNNING), at most 10 s.
std::expected<void, std::string> await_link_running(const Netns& netns, const std::string& link);

}  // namespace velmora::testing
