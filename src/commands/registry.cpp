// Adding handlers and the check of the handlers against the table.
#include "commands/registry.h"

namespace velmora::commands {

std::string not_available_text(std::string_view command) {
  return std::string(command) + " is not available in this build";
}

const CommandSpec* CommandRegistry::accept(std::string_view name, bool is_async) {
  const CommandSpec* row = find_command(name);
  if (row == nullptr) {
    problems_.push_back(std::string(name) + ": not a command of the table");
    return nullptr;
  }
  if ((row->kind == CommandKind::asynchronous) != is_async) {
    problems_.push_back(std::string(name) + ": a " + (is_async ? "task" : "synchronous") +
                        " handler for a command the table runs " +
                        std::string(kind_name(row->kind)));
    return nullptr;
  }
  if (handlers_.contains(row->name)) {
    problems_.push_back(std::string(name) + ": a second handler");
    return nullptr;
  }
  return row;
}

void CommandRegistry::add_sync(std::string_view name, SyncHandler handler) {
  if (const CommandSpec* row = accept(name, false)) {
    handlers_[row->name].sync = std::move(handler);
  }
}

void CommandRegistry::add_async(std::string_view name, AsyncHandler handler) {
  if (const CommandSpec* row = accept(name, true)) {
    handlers_[row->name].async = std::move(handler);
  }
}

const Handler* CommandRegistry::find(std::string_view name) const {
  auto it = handlers_.find(name);
  return it == handlers_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandRegistry::check_against_table() const {
  std::vector<std::string> problems = problems_;
  for (const auto& entry : command_table()) {
    bool handled = handlers_.contains(entry.name);
    if (entry.built && !handled) {
      problems.push_back(std::string(entry.name) + ": built, but no feature registered it");
    } else if (!entry.built && handled) {
      problems.push_back(std::string(entry.name) + ": registered, but marked not built");
    }
  }
  return problems;
}

}  // namespace velmora::commands
