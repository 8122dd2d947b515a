#include "rig.h"

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <thread>
#include <utility>

namespace larkspan::system {

namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || *value == '\0')
    throw std::runtime_error(std::string(name) + " is not set (run through scripts/system-test)");
  return value;
}

}  // namespace

RigPaths RigPaths::from_environment() {
  // The values are matched to the fields by position, so this order must follow the declaration in
  // RigPaths.
  return {environment("LK_HIDG"), environment("LK_GADGET"), environment("LK_UDC"),     environment("LK_PROGRAM"),
          environment("LK_WORK"), environment("LK_HIDG2"),  environment("LK_GADGET2"), environment("LK_UDC2")};
}

RigPaths RigPaths::second_unit() const {
  RigPaths second = *this;
  second.hidg = hidg2;
  second.gadget = gadget2;
  second.controller = controller2;
  return second;
}

std::vector<std::uint8_t> key_report(std::initializer_list<std::pair<int, int>> keys) {
  std::vector<std::uint8_t> report(KEY_REPORT_SIZE, 0);
  report[0] = 0x01;
  // The byte index counts the report id: (3, 2) sets 0x04 in report[3]. Keys belong in bytes 1 to
  // 16; the index is not checked.
  for (auto [byte, bit] : keys) report[static_cast<std::size_t>(byte)] |= static_cast<std::uint8_t>(1u << bit);
  return report;
}

Session::Session(const RigPaths& paths, const std::string& name, UnitSetup setup)
    : gadget(paths.gadget, paths.controller),
      unit(paths.hidg),
      program(paths.program, paths.work / name),
      setup_(std::move(setup)) {}

Session::~Session() {
  // The program ends first, while the emulator is still open.
  program.stop();
  unit.close();
}

void Session::start(double timeout_seconds, const std::string& fmc_settings) {
  if (!unit.open(10.0)) throw std::runtime_error("the gadget's node did not appear");
  launch(fmc_settings);
  wait_for_client_name(timeout_seconds);
}

void Session::launch(const std::string& fmc_settings) {
  // Both sets of extra lines land in [FMC], so `more_fmc` must end with a newline when
  // `fmc_settings` follows.
  program.start("[PSX]\nhost = 127.0.0.1\nport = " + std::to_string(psx.port()) + "\n\n[FMC]\nPID = " + setup_.pid +
                "\n" + setup_.more_fmc + fmc_settings);
}

void Session::wait_for_client_name(double timeout_seconds) {
  const std::string client = "clientName=Larkspan - " + setup_.label;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeout_seconds);
  // Short waits of 0.2 s let an early exit of the program be noticed well before the time-out.
  while (!psx.wait_for_line(client, 0.2)) {
    if (!program.alive() || std::chrono::steady_clock::now() >= deadline) {
      throw std::runtime_error("the program did not connect to the stand-in; its output:\n" + program.output_text());
    }
  }
}

SteadyTime Session::press(std::pair<int, int> key, bool line_select) {
  const SteadyTime at = unit.send(key_report({key}));
  if (!line_select) unit.send(key_report({key}));
  // An empty report releases the key.
  unit.send(key_report({}));
  return at;
}

SteadyTime Session::send_screen(const std::vector<std::string>& lines, const std::vector<std::string>& colors) {
  std::string text;
  // Line i goes to Qs(62 + i) and its color to Qs(500 + i): 14 lines fill Qs62 to Qs75 and Qs500
  // to Qs513.
  for (std::size_t i = 0; i < lines.size(); ++i) text += "Qs" + std::to_string(62 + i) + "=" + lines[i] + "\n";
  for (std::size_t i = 0; i < colors.size(); ++i) text += "Qs" + std::to_string(500 + i) + "=" + colors[i] + "\n";
  if (!psx.send(text)) throw std::runtime_error("the stand-in has no connection to send on");
  return std::chrono::steady_clock::now();
}

}  // namespace larkspan::system
