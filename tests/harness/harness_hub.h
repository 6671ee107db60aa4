// The harness's message hub: takes call texts from WebSocket clients and the stdio stream, runs
// them on the shell's main thread (harness-only commands, plugin commands, or the dispatcher)
// and sends each answer to its caller and every event to every client.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell/headless_shell.h"
#include "records/json/value.h"
#include "tests/harness/wire.h"

namespace velmora::harness {

// One connected peer. send() may be called from any thread; a closed peer drops the text.
class Client {
public:
  virtual ~Client() = default;
  virtual void send(std::string line) = 0;
  // The window label the peer's calls carry unless a call names its own "window".
  virtual const std::string& window() const = 0;
};

using ClientPtr = std::shared_ptr<Client>;

class Hub {
public:
  // `shell` must outlive the hub; the hub installs itself as the shell's event observer.
  explicit Hub(shell::HeadlessShell& shell);
  ~Hub();

  // Any thread.
  void attach(const ClientPtr& client);
  void detach(const Client* client);
  // One call text from `client`: {"id":N,"cmd":"name","args":{...}} (optional "window").
  void receive(const ClientPtr& client, std::string_view text);
  // Answers `client` with a failure, after the answers of its earlier calls.
  void refuse(const ClientPtr& client, json::Value id, std::string text);

private:
  void broadcast(const std::string& label, const std::string& name, const json::Value& payload);
  // Main thread: a command whose name begins "__harness_"; false when it is not one.
  bool run_harness_command(const std::string& cmd,
                           const json::Value& args,
                           const json::Value& id,
                           const ClientPtr& client);

  shell::HeadlessShell& shell_;
  std::mutex mutex_;
  std::vector<std::weak_ptr<Client>> clients_;
};

}  // namespace velmora::harness
