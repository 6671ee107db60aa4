// Helper program of gtk_single_instance_test: runs the GTK shell with the identifier argv[1]
// and no windows. The first instance prints "READY", then, for a second start, one line
// "SECOND <args joined by |> CWD <cwd>" and exits 0.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/shell/app_config.h"
#include "platform/shell/shell.h"

int main(int argc, char** argv) {
  using namespace velmora::shell;
  if (argc < 2) {
    return 2;
  }
  AppConfig config = default_app_config();
  config.identifier = argv[1];
  config.windows.clear();
  config.assets = AssetStore::from_plain({});
  auto shell = make_gtk_shell(config, std::vector<std::string>(argv, argv + argc));
  shell->set_run_event_handler([](RunEvent e) {
    if (e == RunEvent::ready) {
      std::printf("READY\n");
      std::fflush(stdout);
    }
  });
  Shell* s = shell.get();
  shell->set_second_instance_handler(
      [s](const std::vector<std::string>& args, const std::string& cwd) {
        std::string joined;
        for (const auto& a : args) {
          joined += (joined.empty() ? "" : "|") + a;
        }
        std::printf("SECOND %s CWD %s\n", joined.c_str(), cwd.c_str());
        std::fflush(stdout);
        s->exit(0);
      });
  return shell->run();
}
