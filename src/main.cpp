// Entry point. Replaced by the windowed entry once the status window exists.
#include "core/bridge.h"
#include "psx/default_components.h"

int main() {
  larkspan::DefaultBridgeComponents components;
  larkspan::bridge_main(components);
  return 0;
}
